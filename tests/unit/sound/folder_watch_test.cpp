/*
 * Checks the folder watcher against real changes in a temporary folder. add() registers a folder,
 * if wanted for one named entry, and changed() then tells whether notices have come since it was
 * last asked, using them up. The order of the steps therefore matters: a second changed() with
 * nothing in between must be false.
 */
#include "os/folder_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace fs = std::filesystem;
using vantry::FolderWatch;
using vantry::test::TempDir;
using vantry::test::write_file;

namespace {

// The configuration folder is rewritten at every refresh: only its entry
// `sounds` may count there.
TEST(FolderWatch, OnlyTheNamedEntryOfAFolderCounts) {
    TempDir root;
    FolderWatch watch;
    ASSERT_TRUE(watch.usable());
    ASSERT_EQ(watch.add(root.str(), "sounds"), FolderWatch::Added::watched);
    EXPECT_FALSE(watch.changed());

    write_file(root.path() / ".config.json.tmp", "{}");
    fs::rename(root.path() / ".config.json.tmp", root.path() / "config.json");
    fs::create_directory(root.path() / "account0");
    fs::permissions(root.path() / "config.json", fs::perms::owner_read);
    EXPECT_FALSE(watch.changed());

    fs::create_directory(root.path() / "sounds");
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.changed());  // each notice is told once
    // Moving the entry away counts as much as creating it.
    fs::rename(root.path() / "sounds", root.path() / "old");
    EXPECT_TRUE(watch.changed());

    EXPECT_EQ(watch.add((root.path() / "none").string()), FolderWatch::Added::missing);
    // Here the parent is a regular file, which the system reports differently from an absent name;
    // both must come out as missing.
    EXPECT_EQ(watch.add((root.path() / "config.json/x").string()), FolderWatch::Added::missing);
}

TEST(FolderWatch, MoreNoticesThanOneReadHoldsAreAllTaken) {
    TempDir root;
    FolderWatch watch;
    ASSERT_EQ(watch.add(root.str()), FolderWatch::Added::watched);
    // The long names make the notices bulky. If changed() stopped after one read, the rest would
    // make the second call true.
    for (int i = 0; i < 400; ++i)
        write_file(root.path() / ("a-cue-file-with-a-long-name-" + std::to_string(i)), "");
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.changed());
    fs::remove_all(root.path());  // the folder itself going counts
    EXPECT_TRUE(watch.changed());
}

}  // namespace
