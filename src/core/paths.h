// Where the program lives and where a user's settings go on this system, and the
// private files and folders the configuration folder holds.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vantry {

// The folder that holds the running executable.
std::string executable_dir();

// $XDG_CONFIG_HOME, or ~/.config when that is unset or empty.
std::string user_config_home();

// The user's home folder ($HOME, else the password database).
std::string user_home();

// The configuration folder holds the preferences, the log, private posts and direct
// messages: its folders are the user's alone (0700) and so are its files (0600),
// whatever the umask.
inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;

// Creates `folder` and its missing parents, each made PRIVATE_FOLDER_MODE; an
// existing `folder` loses group and other access. Throws filesystem_error.
void create_private_folders(const std::filesystem::path& folder);
// open(2) of a private file with `flags` (O_CREAT is added): a new file is made
// PRIVATE_FILE_MODE and an existing one set to it. -1 with errno on failure.
int open_private_file(const std::string& path, int flags);
// Writes `text` over the private file `path`. Throws std::runtime_error.
void write_private_file(const std::string& path, const std::string& text);
// Takes group and other access away from `folder` and everything below it (links
// are not followed; what cannot be changed is left as it is).
void make_private_tree(const std::filesystem::path& folder);

// Where a damaged `file` is moved aside: the first of `file`.damaged,
// `file`.damaged.1, `file`.damaged.2 ... that does not exist, so none is overwritten.
std::string damaged_copy_path(const std::string& file);

}  // namespace vantry
