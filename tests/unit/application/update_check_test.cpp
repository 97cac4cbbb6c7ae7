// The update check's rules: versions, the release body, the local commit, the
// download that suits each kind of copy, and the texts shown.
#include "update_check.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace vantry::test {
namespace {

TEST(UpdateRules, VersionsCompareNumberByNumber) {
    struct Case {
        const char *candidate, *running;
        bool newer;
    };
    // The candidate comes first in each row. 0.10.0 is newer because 10 is more than 5, while a
    // text comparison would stop at 1 against 5. An empty or non-numeric part on either side gives
    // false, even for 0.6.0 against 0.5.0-beta, so an unreadable version offers no update.
    const Case cases[] = {
        {"0.10.0", "0.5.0", true},  // numbers, not text
        {"0.5.0", "0.5.0", false},  {"0.4.9", "0.5.0", false}, {"1.0.0", "0.99.99", true},
        {"0.5.0.1", "0.5.0", true},  // a longer sequence that starts with the shorter
        {"0.5", "0.5.0", false},    {"0.6.x", "0.5.0", false}, {"0.6.0", "0.5.0-beta", false},
        {"", "0.5.0", false},       {"1..0", "0.5.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_is_newer(c.candidate, c.running), c.newer)
            << c.candidate << " vs " << c.running;
}

TEST(UpdateRules, CommitsDecideWhenBothAreKnown) {
    // With both commits given the versions play no part: equal commits beat 9.0.0 against 0.5.0,
    // and different ones beat equal versions. When either commit is missing, the versions decide.
    EXPECT_FALSE(is_update_available("abc123", "abc123", "9.0.0", "0.5.0"));  // equal commits
    EXPECT_TRUE(is_update_available("abc123", "def456", "0.5.0", "0.5.0"));
    EXPECT_TRUE(is_update_available("abc123", std::nullopt, "0.10.0", "0.5.0"));
    EXPECT_FALSE(is_update_available(std::nullopt, "def456", "0.5.0", "0.5.0"));
}

TEST(UpdateRules, ReleaseBodyAndAssets) {
    auto release = nlohmann::json::parse(R"({
      "body": "Automated build from commit  0123456789abcdef\n\n**Version:** 0.10.2\nnotes",
      "assets": [{"name": "Vantry-portable.zip", "browser_download_url": "https://d/p.zip",
                  "digest": "sha256:00"}, "junk", {"name": 5}]})");
    // The doubled space before the commit must not end up in it. Of the three asset entries the
    // bare text is dropped, while the object whose name is a number stays with an empty name,
    // hence two.
    auto info = read_release(release);
    EXPECT_EQ(info.commit, "0123456789abcdef");
    EXPECT_EQ(info.version, "0.10.2");
    ASSERT_EQ(info.assets.size(), 2u);
    EXPECT_EQ(info.assets[0].browser_download_url, "https://d/p.zip");
    EXPECT_EQ(info.assets[0].digest, "sha256:00");
    EXPECT_EQ(info.assets[1].name, "");

    // Each of these must leave both fields empty instead of throwing, and each also lacks the
    // asset list.
    for (const char* body : {R"({"body": null})", R"({})", R"({"body": "**Version:** 1.x.0"})",
                             R"({"body": "Automated build from commit XYZ"})"}) {
        auto none = read_release(nlohmann::json::parse(body));
        EXPECT_EQ(none.commit, std::nullopt) << body;
        EXPECT_EQ(none.version, std::nullopt) << body;
    }
}

TEST(UpdateRules, TheDownloadForEachKindOfCopy) {
    // The one-letter URLs only tell the entries apart. The zip's mixed case shows that names match
    // without regard to case.
    const std::vector<ReleaseAsset> all = {{"Vantry.dmg", "m", ""},
                                           {"Vantry-Portable.ZIP", "p", ""},
                                           {"Vantry-Installer.exe", "i", ""}};
    const std::vector<ReleaseAsset> portable_only = {{"notes.txt", "n", ""},
                                                     {"vantry-portable.zip", "p", ""}};
    struct Case {
        UpdateSystem system;
        CopyKind kind;
        const std::vector<ReleaseAsset>* assets;
        const char* url;  // nullptr: none
        bool installer;
    };
    // An installed Windows copy prefers the installer but takes the zip when there is none, and
    // use_installer must then be false. macOS gets the .dmg even for a portable copy and does not
    // fall back to the zip.
    const Case cases[] = {
        {UpdateSystem::windows, CopyKind::installed, &all, "i", true},
        {UpdateSystem::windows, CopyKind::portable, &all, "p", false},
        {UpdateSystem::windows, CopyKind::installed, &portable_only, "p", false},  // second pass
        {UpdateSystem::macos, CopyKind::portable, &all, "m", false},
        {UpdateSystem::macos, CopyKind::portable, &portable_only, nullptr, false},
        {UpdateSystem::other, CopyKind::portable, &all, nullptr, false},
    };
    for (const auto& c : cases) {
        auto choice = choose_asset(c.system, c.kind, *c.assets);
        if (!c.url) {
            EXPECT_FALSE(choice);
            continue;
        }
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->asset.browser_download_url, c.url);
        EXPECT_EQ(choice->use_installer, c.installer);
    }
}

TEST(UpdateRules, LocalCommitAndTexts) {
    TempDir a, b;
    write_file(b.path() / "build_info.txt", "  0123456789abcdef\n");
    // Folders are tried in order: a has no file yet, so b answers, with the surrounding whitespace
    // trimmed.
    EXPECT_EQ(read_local_commit({a.str(), b.str()}), "0123456789abcdef");
    // A blank file counts as no commit, so the search goes on to b.
    write_file(a.path() / "build_info.txt", "\n");
    EXPECT_EQ(read_local_commit({a.str(), b.str()}), "0123456789abcdef");
    EXPECT_EQ(read_local_commit({a.str()}), std::nullopt);

    // The texts show the first eight characters of a commit and drop the brackets when it is
    // unknown.
    EXPECT_EQ(
        no_update_text("0.5.0", "0123456789abcdef"),
        "No updates available!\n\nYou are running the latest version: 0.5.0 (commit 01234567)");
    EXPECT_EQ(update_question_text("0.5.0", std::nullopt, "0.10.0", "fedcba9876"),
              "There is an update available.\n\nYour version: 0.5.0\nLatest version: 0.10.0 "
              "(commit fedcba98)\n\nDo you want to download and install the update?");
    // The base address ends in a slash, which must not be doubled.
    EXPECT_EQ(releases_url({"https://api.example.com/", "me", "vantry"}),
              "https://api.example.com/repos/me/vantry/releases");
}

}  // namespace
}  // namespace vantry::test
