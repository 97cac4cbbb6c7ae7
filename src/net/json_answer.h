// json_answer: reads a server's JSON answer without trusting it. Nesting is bounded
// (the converters and the cache copy and write values recursively), and bytes that
// are not UTF-8 never make a whole page unreadable.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vantry {

// The deepest nesting of lists and maps an answer may have; real answers stay
// well under twenty levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

struct JsonAnswer {
    enum class Status {
        ok,
        unreadable,  // not JSON
        too_deep,    // nested past MAX_JSON_DEPTH outside any item of a list
    };
    Status status = Status::ok;
    nlohmann::json value;
    // Items left out because they nested too deeply: elements of the answer when it is
    // a list, or of a list that is a member of the answer's top map ({"feed": [...]}).
    std::size_t skipped_items = 0;
    bool ok() const { return status == Status::ok; }
};

// Parses `text` as a server's answer. Invalid UTF-8 and unpaired surrogate escapes
// read as U+FFFD. An item nested past MAX_JSON_DEPTH is left out and counted, the
// rest of the list kept; deep nesting anywhere else makes the answer `too_deep`.
JsonAnswer read_json_answer(std::string_view text);

// Whether the lists and maps of a JSON text nest deeper than `depth` (brackets inside
// strings do not count). One pass without recursion, for texts read from disk that
// are parsed, merged and written by recursive code.
bool nests_deeper_than(std::string_view text, std::size_t depth);

// `text` with every invalid UTF-8 sequence, and every "\uD800"-"\uDFFF" escape that
// is not one half of a pair inside a JSON string, replaced by U+FFFD.
std::string repair_json_text(std::string_view text);

}  // namespace vantry
