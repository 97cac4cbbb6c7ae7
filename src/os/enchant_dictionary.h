// The system's spelling dictionaries through Enchant 2.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "composer/spell_check.h"

namespace vantry {

// The dictionary of `tag` ("en_US"); null when Enchant has none for it.
std::shared_ptr<SpellDictionary> open_enchant_dictionary(const std::string& tag);
// The user's locale (language and territory, "de_AT") when Enchant has it, else
// "en_US", else "en"; null when none exists or Enchant fails.
std::shared_ptr<SpellDictionary> open_enchant_dictionary();
// The locale's dictionary tag from the environment (LC_ALL, LC_CTYPE, LANG,
// LANGUAGE, the first one set): "de_AT" from "de_AT.UTF-8@euro"; nothing for C/POSIX.
std::optional<std::string> default_locale_tag();

}  // namespace vantry
