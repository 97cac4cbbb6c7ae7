/*
 * Gives tests temporary folders, environment variables that are put back at destruction, and small
 * file helpers. Reading a file and removing a folder both flush queued configuration writes first,
 * so neither races with an autosave. The environment belongs to the whole process, so the scoped
 * objects must be nested and not overlap between threads.
 */
#include "support/test_env.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "config.h"

namespace vantry::test {

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() /
                ("vantry-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        // False means that the name is taken, so another number is drawn; an existing folder is
        // never reused.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    // A write still queued would bring the folder back once it is gone.
    flush_config_writes();
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedConfigHome::ScopedConfigHome() {
    if (const char* o = std::getenv("XDG_CONFIG_HOME")) {
        old_ = o;
        had_old_ = true;
    }
    setenv("XDG_CONFIG_HOME", dir_.str().c_str(), 1);
}

ScopedConfigHome::~ScopedConfigHome() {
    // The flag tells a variable that was unset from one that was set but empty.
    if (had_old_)
        setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
    if (const char* o = std::getenv("TZ")) {
        old_ = o;
        had_old_ = true;
    }
    setenv("TZ", tz.c_str(), 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (had_old_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library keeps the zone it has read until tzset runs again.
    tzset();
}

std::string read_file(const std::filesystem::path& p) {
    // The file as the stores leave it: their autosaved writes are done first.
    flush_config_writes();
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string test_data(const std::string& relative) {
    return std::string(VANTRY_TEST_DATA) + "/" + relative;
}

}  // namespace vantry::test
