// Test helpers shared by every test program.
#pragma once

#include <filesystem>
#include <string>

namespace vantry::test {

// A fresh empty folder under the system's temporary folder, removed at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

// Points XDG_CONFIG_HOME at a fresh folder for the life of the object.
class ScopedConfigHome {
  public:
    ScopedConfigHome();
    ~ScopedConfigHome();
    std::string home() const { return dir_.str(); }
    std::string folder() const { return dir_.str() + "/Vantry"; }

  private:
    TempDir dir_;
    std::string old_;
    bool had_old_ = false;
};

// Sets the TZ rule (a POSIX string such as "CET-1CEST,M3.5.0,M10.5.0/3") for the
// life of the object, then puts the earlier one back.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const std::string& tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::string old_;
    bool had_old_ = false;
};

// The contents of a file (empty when missing), once every autosaved
// configuration write made so far is done.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

// A file of the repository's test data (tests/data/...).
std::string test_data(const std::string& relative);

}  // namespace vantry::test
