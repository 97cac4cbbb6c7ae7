/*
 * Finds folders from the running process and its environment, with a fallback for each missing
 * source.
 */
#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vantry {

std::string executable_dir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable link the current folder is used, which need not hold the executable.
    if (ec) return std::filesystem::current_path(ec).string();
    return p.parent_path().string();
}

std::string user_home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string user_config_home() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return x;
    return user_home() + "/.config";
}

}  // namespace vantry
