// Where the program lives and where a user's settings go on this system.
#pragma once

#include <string>

namespace vantry {

// The folder that holds the running executable.
std::string executable_dir();

// $XDG_CONFIG_HOME, or ~/.config when that is unset or empty.
std::string user_config_home();

// The user's home folder ($HOME, else the password database).
std::string user_home();

}  // namespace vantry
