// The configuration folder holds private posts and direct messages: every folder the
// program makes there is 0700 and every file 0600, whatever the umask, and what an
// older run left readable to others is tightened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "application.h"
#include "cache/timeline_cache.h"
#include "config.h"
#include "core/paths.h"
#include "logging_config.h"
#include "support/test_env.h"

namespace vantry {
namespace {

namespace fs = std::filesystem;

// The permission bits in octal ("600"), as ls and stat write them.
std::string mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

class PrivateFiles : public ::testing::Test {
  protected:
    void SetUp() override { old_umask = ::umask(0); }  // the most open umask there is
    void TearDown() override { ::umask(old_umask); }
    test::ScopedConfigHome home;
    mode_t old_umask = 022;
};

TEST_F(PrivateFiles, WhatTheProgramMakesIsTheUsersAloneWhateverTheUmask) {
    const fs::path folder = home.folder();
    Config::open("Vantry", true, false)->set("a", 1);
    Config::open("Vantry/account0", true, false)->set("b", 2);
    flush_config_writes();  // the autosaves are written by the writer thread
    setup_logging(folder.string(), false);
    flush_logs();
    auto cache = TimelineCache::open(folder / "account1", "me");
    ASSERT_TRUE(cache->is_available());
    Application app;
    app.confpath = folder.string();
    app.save_timeline_settings();

    for (const fs::path& f : {folder, folder / "account0", folder / "account1"})
        EXPECT_EQ(mode_of(f), "700") << f;
    for (const char* f : {"config.json", "account0/config.json", "vantry.log", "timelinecache",
                          "account1/timeline_cache.db", "account1/timeline_cache.db-wal",
                          "account1/timeline_cache.db-shm"})
        EXPECT_EQ(mode_of(folder / f), "600") << f;
    cache->close();
}

TEST_F(PrivateFiles, AnOlderTreeIsTightenedButLinksAreNotFollowed) {
    test::TempDir outside;
    const fs::path shared = outside.path() / "shared.txt";
    test::write_file(shared, "not ours to change");
    ::chmod(shared.c_str(), 0644);
    const fs::path folder = home.folder();
    test::write_file(folder / "config.json", "{}");
    test::write_file(folder / "account0" / "timeline_cache.db", "");
    test::write_file(folder / "account0" / "read-only", "");
    fs::create_symlink(shared, folder / "link");
    for (const fs::path& d : {folder, folder / "account0"}) ::chmod(d.c_str(), 0755);
    ::chmod((folder / "config.json").c_str(), 0664);
    ::chmod((folder / "account0" / "timeline_cache.db").c_str(), 0644);
    ::chmod((folder / "account0" / "read-only").c_str(), 0444);

    make_private_tree(folder);
    EXPECT_EQ(mode_of(folder), "700");
    EXPECT_EQ(mode_of(folder / "account0"), "700");
    EXPECT_EQ(mode_of(folder / "config.json"), "600");
    EXPECT_EQ(mode_of(folder / "account0" / "timeline_cache.db"), "600");
    EXPECT_EQ(mode_of(folder / "account0" / "read-only"), "400");  // only others lose access
    EXPECT_EQ(mode_of(shared), "644");
}

}  // namespace
}  // namespace vantry
