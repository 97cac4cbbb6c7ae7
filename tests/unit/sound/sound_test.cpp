/*
 * Checks how a cue name becomes a file path and how that path reaches the audio output with pan
 * and volume. Most tests write small cue files into packs, ask find_sound_path or play through
 * play_cue and play, then read back what a RecordingAudio noted. The output, the reopen hook, the
 * remembered cue files and the current folder are shared by the whole process, so the tests that
 * change them also put them back. Later parts cover names that try to leave the pack folders, the
 * cue chosen for a post's attachments, and an account's own sound settings.
 */
#include "sound.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "application.h"
#include "mastodon_api.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using vantry::test::TempDir;
using vantry::test::write_file;

namespace {

// Gives a test two separate roots for packs: conf_, handed to lookups by name, and work_, reached
// because it is made the current folder. A test that swaps in another output need not undo it, as
// TearDown clears whatever is set.
class SoundCues : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must be read before the folder changes, or TearDown would have nowhere to return to.
        old_cwd_ = fs::current_path();
        fs::create_directories(work_.path());
        fs::current_path(work_.path());  // the working folder's packs are ours
        vantry::forget_cue_files();
        audio_ = std::make_shared<vantry::RecordingAudio>();
        vantry::set_audio_output(audio_);
    }
    void TearDown() override {
        vantry::set_audio_output(nullptr);
        // Leaves work_ while it still exists, since the fixture's members are destroyed after
        // TearDown.
        fs::current_path(old_cwd_);
        vantry::forget_cue_files();
    }
    // A cue file in the configuration folder's (conf) or working folder's (work) packs.
    std::string cue(const std::string& where, const std::string& pack, const std::string& name) {
        fs::path p =
            (where == "conf" ? conf_.path() : work_.path()) / "sounds" / pack / (name + ".ogg");
        fs::create_directories(p.parent_path());
        write_file(p, "OggS");
        // The result is spelled as the lookup is expected to spell it, so tests can compare
        // strings: a full path for "conf", but a relative one for "work", where ("default",
        // "error") gives "sounds/default/error.ogg".
        return where == "conf" ? p.string() : ("sounds/" + pack + "/" + name + ".ogg");
    }
    std::string conf() const { return conf_.str(); }

    TempDir conf_, work_;
    fs::path old_cwd_;
    std::shared_ptr<vantry::RecordingAudio> audio_;
};

TEST_F(SoundCues, PackHoldsOnlyItsOwnCuesTheRestComeFromDefault) {
    // One cue for each place a search can end: "like" in the pack itself, "boundary" in the
    // configuration folder's "default", "error" in the working folder's "default". "unlike" is in
    // none of them and gives nullopt, not an empty path.
    const auto like = cue("conf", "mine", "like");
    const auto boundary = cue("conf", "default", "boundary");
    const auto work_error = cue("work", "default", "error");
    EXPECT_EQ(vantry::find_sound_path(conf(), "mine", "like"), like);
    EXPECT_EQ(vantry::find_sound_path(conf(), "mine", "boundary"), boundary);
    EXPECT_EQ(vantry::find_sound_path(conf(), "mine", "error"), work_error);
    EXPECT_EQ(vantry::find_sound_path(conf(), "mine", "unlike"), std::nullopt);
}

TEST_F(SoundCues, ConfigurationFolderBeatsWorkingFolder) {
    const auto in_conf = cue("conf", "mine", "like");
    cue("work", "mine", "like");
    EXPECT_EQ(vantry::find_sound_path(conf(), "mine", "like"), in_conf);
    // The pack's own cue in the working folder beats "default" in the configuration folder.
    const auto default_follow = cue("conf", "default", "follow");
    // The pack is tried in both folders before "default" is tried at all. "follow" exists just as
    // a default here, so that is the answer until the working folder's "mine" gains one below.
    EXPECT_EQ(vantry::find_sound_path(conf(), "mine", "follow"), default_follow);
    const auto work_follow = cue("work", "mine", "follow");
    EXPECT_EQ(vantry::find_sound_path(conf(), "mine", "follow"), work_follow);
}

// The answer once it is `wanted`, or the last one when `seconds` have passed.
std::optional<std::string> answer_within_seconds(
    const std::function<std::optional<std::string>()>& ask,
    const std::optional<std::string>& wanted, int seconds) {
    // The steady clock keeps the limit right even if the system time is changed. The question is
    // asked before the limit is checked, so there is at least one answer to return.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        auto got = ask();
        if (got == wanted || std::chrono::steady_clock::now() > end) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A cue found once is not looked for on disk again, yet every change of the
// pack folders is heard from the cue after its change notice.
TEST_F(SoundCues, AChangeOnDiskIsHeardAtTheNextCue) {
    const fs::path packs = conf_.path() / "sounds";
    // It still lies under conf_, next to packs, so the rename in the second case stays within one
    // folder tree; fs::rename cannot move between file systems.
    const fs::path elsewhere = conf_.path() / "elsewhere";  // outside every pack folder
    // `before` builds the folders, `first` is the answer expected from them, `change` alters the
    // disk and `then` is the answer expected afterwards.
    struct Case {
        const char* what;
        std::function<void()> before, change;
        std::function<std::optional<std::string>()> first, then;
    };
    const auto work_like = [] { return std::optional<std::string>("sounds/default/like.ogg"); };
    const auto conf_like = [&] {
        return std::optional<std::string>((packs / "mine/like.ogg").string());
    };
    const auto none = [] { return std::optional<std::string>(); };
    const Case cases[] = {
        {"a pack folder made with its cue", [&] { cue("work", "default", "like"); },
         [&] { cue("conf", "mine", "like"); }, work_like, conf_like},
        {"a whole sounds folder moved in",
         [&] {
             cue("work", "default", "like");
             // Built out of the lookup's sight, so the rename brings folder, pack and cue into
             // place in one step, without a separate creation of the cue file under packs.
             write_file(elsewhere / "sounds/mine/like.ogg", "OggS");
         },
         [&] { fs::rename(elsewhere / "sounds", packs); }, work_like, conf_like},
        {"the cue found removed",
         [&] {
             cue("conf", "mine", "like");
             cue("work", "default", "like");
         },
         [&] { fs::remove(packs / "mine/like.ogg"); }, conf_like, work_like},
        {"the cue found renamed", [&] { cue("conf", "mine", "like"); },
         [&] { fs::rename(packs / "mine/like.ogg", packs / "mine/liked.ogg"); }, conf_like, none},
        {"a linked pack folder pointed at another",
         [&] {
             cue("work", "default", "like");
             write_file(elsewhere / "full/like.ogg", "OggS");
             fs::create_directories(elsewhere / "empty");
             fs::create_directories(packs);
             // The expected path runs through the link, packs/mine/like.ogg, and not through the
             // folder it points to.
             fs::create_directory_symlink(elsewhere / "full", packs / "mine");
         },
         [&] {
             // The link has to go first, because a new one cannot be created over an existing
             // name.
             fs::remove(packs / "mine");
             fs::create_directory_symlink(elsewhere / "empty", packs / "mine");
         },
         conf_like, work_like},
        {"a linked cue whose file goes",
         [&] {
             cue("work", "default", "like");
             write_file(elsewhere / "like.ogg", "OggS");
             fs::create_directories(packs / "mine");
             // Once its target is removed this link still stands in the pack but leads nowhere, so
             // the lookup must test the file behind it and move on to "default".
             fs::create_symlink(elsewhere / "like.ogg", packs / "mine/like.ogg");
         },
         [&] { fs::remove(elsewhere / "like.ogg"); }, conf_like, work_like},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the same three folders, so leftovers would decide the next answer.
        // Removing packs deletes links but not what they point to, which is why elsewhere is
        // cleared separately.
        fs::remove_all(packs);
        fs::remove_all(elsewhere);
        fs::remove_all(work_.path() / "sounds");
        c.before();
        vantry::forget_cue_files();  // the notices of this setting up may still be on their way
        EXPECT_EQ(vantry::find_sound_path(conf(), "mine", "like"), c.first());
        // Asked twice on purpose: the second answer may come from memory and has to match the
        // first. It also means the change below meets a cue that was already found.
        EXPECT_EQ(vantry::find_sound_path(conf(), "mine", "like"), c.first());
        c.change();
        // Heard from the cue after the change notice, which comes within moments.
        EXPECT_EQ(
            answer_within_seconds([&] { return vantry::find_sound_path(conf(), "mine", "like"); },
                                  c.then(), 10),
            c.then());
    }

    // Without a configuration folder to watch, every cue is looked for on disk.
    const std::string gone = (conf_.path() / "missing").string();
    // Relies on the last case having left sounds/default/like.ogg in the working folder.
    EXPECT_EQ(vantry::find_sound_path(gone, "mine", "like"), work_like());
    const auto mine = cue("work", "mine", "like");
    // Asked straight after the file is made, with no waiting loop: nothing remembered may stand in
    // the way here.
    EXPECT_EQ(vantry::find_sound_path(gone, "mine", "like"), mine);
}

TEST_F(SoundCues, PlayStartsTheCueWithPanAndVolume) {
    const auto like = cue("conf", "mine", "like");
    // Both calls use the same cue with different settings, so a value kept from the first call
    // would show up in the second.
    vantry::play_cue(conf(), "mine", "like", -0.5, 0.3);
    vantry::play_cue(conf(), "mine", "like", 1.0, 1.0);
    auto played = audio_->played();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].path, like);
    EXPECT_DOUBLE_EQ(played[0].pan, -0.5);
    EXPECT_DOUBLE_EQ(played[0].volume, 0.3);
    EXPECT_DOUBLE_EQ(played[1].pan, 1.0);
}

TEST_F(SoundCues, SendPostFallsBackToSendTweet) {
    // The pack has just the older name, so asking for "send_post" plays send_tweet.ogg.
    const auto tweet = cue("conf", "mine", "send_tweet");
    vantry::play_cue(conf(), "mine", "send_post", 0, 1);
    ASSERT_EQ(audio_->played().size(), 1u);
    EXPECT_EQ(audio_->played()[0].path, tweet);
    // Once "send_post" exists anywhere it wins.
    const auto post = cue("work", "default", "send_post");
    // The new file is merely a default, while send_tweet is in the chosen pack. It still wins, so
    // "send_post" is searched through both packs before the other name is tried.
    vantry::play_cue(conf(), "mine", "send_post", 0, 1);
    EXPECT_EQ(audio_->played().back().path, post);
}

TEST_F(SoundCues, MissingCueOrNoAccountIsSilence) {
    vantry::play_cue(conf(), "mine", "nothing_here", 0, 1);
    // A null account is accepted and plays nothing.
    vantry::play(nullptr, "like");
    EXPECT_TRUE(audio_->played().empty());
}

TEST_F(SoundCues, AnAccountsCueFromAnotherPackAndACueWaitedFor) {
    // Declared before the account so that it is destroyed after it.
    vantry::test::ScopedConfigHome home;
    vantry::mastodon account(vantry::get_app(), 0);
    account.prefs->set("soundpack", "mine");
    account.prefs->set("soundpan", -0.5);
    const auto mine = cue("work", "mine", "boundary");
    const auto fallback = cue("work", "default", "boundary");
    vantry::play(&account, "boundary");
    // The third argument replaces the account's pack for this one cue; the pan of -0.5 still comes
    // from the account, as checked below.
    vantry::play(&account, "boundary", "default");
    ASSERT_EQ(audio_->played().size(), 2u);
    EXPECT_EQ(audio_->played()[0].path, mine);
    EXPECT_EQ(audio_->played()[1].path, fallback);
    EXPECT_DOUBLE_EQ(audio_->played()[1].pan, -0.5);

    // Waiting returns once the cue has sounded.
    audio_->set_cue_length(0.3);
    const auto start = std::chrono::steady_clock::now();
    // The empty pack is passed to reach the fourth argument, which asks to wait. A cue length of
    // 0.3 seconds means the call may not return before 300 ms; no upper limit is checked, so a
    // slow machine does not fail the test.
    vantry::play(&account, "boundary", "", true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// An output that fails every call: the caller hears nothing and sees nothing.
class BrokenAudio : public vantry::AudioOutput {
  public:
    void open(int) override { throw std::runtime_error("no device"); }
    std::vector<std::pair<int, std::string>> devices() override {
        throw std::runtime_error("gone");
    }
    double play_file(const std::string&, double, double) override {
        throw std::runtime_error("bad file");
    }
};

TEST_F(SoundCues, FailingOutputIsSilentAndDeviceListIsNeverEmpty) {
    // The cue must exist, or the lookup would end in silence before the output was ever asked to
    // play.
    cue("conf", "mine", "like");
    vantry::set_audio_output(std::make_shared<BrokenAudio>());
    EXPECT_NO_THROW(vantry::play_cue(conf(), "mine", "like", 0, 1));
    auto devices = vantry::get_output_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], (std::pair<int, std::string>{1, "Default audio device"}));
}

TEST_F(SoundCues, InitAudioOutputOpensTheDeviceAndTellsMediaPlayback) {
    int reopened = 0;
    vantry::set_audio_output_reopened_hook([&] { ++reopened; });
    vantry::init_audio_output(3);
    EXPECT_EQ(audio_->opened_device(), 3);
    EXPECT_EQ(reopened, 1);
    // The hook holds a reference to the local counter, so it must be cleared before the test
    // returns. The checks above are EXPECTs, which let the test run on to this line.
    vantry::set_audio_output_reopened_hook(nullptr);
}

// Cue names come from handles and timeline names; none may reach a file outside
// the pack folders, and a bad pack name only loses the pack, not "default".
TEST_F(SoundCues, NamesThatLeaveThePackFolderAreRefused) {
    // Files an escaping name would hit.
    write_file(conf_.path() / "sounds" / "secret.ogg", "OggS");
    // From sounds/default, "../secret" would land on sounds/secret.ogg and "../../secret" on this
    // file. With real files there, a nullopt means the name was refused and not merely that
    // nothing was found.
    write_file(conf_.path() / "secret.ogg", "OggS");
    write_file("/tmp/vantry-sound-escape.ogg", "OggS");
    // The explicit length keeps all six bytes; built from the literal alone, the string would end
    // at the zero byte and be a plain "like".
    const std::string nul_name("like\0x", 6);
    for (const std::string& name :
         {std::string("../secret"), std::string("../../secret"),
          std::string("/tmp/vantry-sound-escape"), std::string("..\\secret"),
          std::string("a/../../secret"), std::string(""), std::string("."), std::string(".."),
          nul_name}) {
        SCOPED_TRACE(name);
        // Checked apart from the lookup, since a name such as "..\secret" has no planted file and
        // would give nullopt anyway.
        EXPECT_FALSE(vantry::is_safe_sound_name(name));
        EXPECT_EQ(vantry::find_sound_path(conf(), "default", name), std::nullopt);
        vantry::play_cue(conf(), "default", name, 0, 1);
    }
    EXPECT_TRUE(audio_->played().empty());

    const auto like = cue("conf", "default", "like");
    for (const std::string& pack : {std::string(".."), std::string("../.."), std::string("/tmp"),
                                    std::string("a\\b"), std::string(""), std::string("x/../..")}) {
        SCOPED_TRACE(pack);
        // The planted files serve here too: pack ".." would lead to secret.ogg in conf_, and an
        // empty pack to sounds/secret.ogg.
        EXPECT_EQ(vantry::find_sound_path(conf(), pack, "secret"), std::nullopt);
        EXPECT_EQ(vantry::find_sound_path(conf(), pack, "like"), like);
    }
    // This file lies outside both temporary folders, so it is removed by hand.
    fs::remove("/tmp/vantry-sound-escape.ogg");

    // Handles and timeline names as they really come.
    for (const char* name :
         {"Home", "user@mastodon.social", "Search for #c++", "a..b", "list: friends"})
        EXPECT_TRUE(vantry::is_safe_sound_name(name)) << name;
}

}  // namespace

#include "models/status.h"

namespace {

vantry::UniversalMedia attachment(const std::string& type) {
    vantry::UniversalMedia m;
    m.type = type;
    return m;
}

// The match ignores case, as "GIFV" and "Image" show. Video, GIFV and audio share the one cue
// "media", while an unknown type or an empty list gives no cue at all.
TEST(SoundMediaCue, PicksImageThenMediaThenNothing) {
    struct Case {
        std::vector<std::string> types;
        std::optional<std::string> cue;
    } cases[] = {
        {{"video", "image"}, "image"},  // an image wins whatever comes first
        {{"GIFV"}, "media"},
        {{"audio", "unknown"}, "media"},
        {{"Image"}, "image"},
        {{"unknown"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        vantry::UniversalStatus post;
        for (const auto& t : c.types) post.media_attachments.push_back(attachment(t));
        EXPECT_EQ(vantry::get_media_type_for_earcon(post), c.cue)
            << ::testing::PrintToString(c.types);
    }
    // A record without its own type falls back to the raw object's.
    vantry::UniversalStatus raw_only;
    raw_only.media_attachments.push_back(attachment(""));
    // The typed field is empty and the raw object says "Video", so the answer "media" can come
    // from nowhere else. Case is ignored on this route as well.
    raw_only.media_attachments.back()._platform_data = {{"type", "Video"}};
    EXPECT_EQ(vantry::get_media_type_for_earcon(raw_only), "media");
}

}  // namespace

#include "application.h"
#include "config.h"
#include "mastodon_api.h"

namespace {

// Runs without the fixture, so it sets and clears the audio output itself. The application is a
// local one whose confpath is set before the account is made, and the cue is expected from the
// packs under that path.
TEST(SoundAccount, PlayUsesTheAccountsPackPanAndVolumeAtEveryCue) {
    vantry::test::ScopedConfigHome home;
    vantry::Application app;
    app.confpath = home.folder();
    vantry::mastodon account(app, 0);
    const fs::path mine = fs::path(app.confpath) / "sounds" / "mine" / "like.ogg";
    fs::create_directories(mine.parent_path());
    write_file(mine, "OggS");
    auto audio = std::make_shared<vantry::RecordingAudio>();
    vantry::set_audio_output(audio);

    account.prefs->set("soundpack", "mine");
    account.prefs->set("soundpan", -0.4);
    vantry::play(&account, "like");
    account.prefs->set("soundpack_volume", 0.2);  // heard from the next cue on
    vantry::play(&account, "like");

    auto played = audio->played();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].path, mine.string());
    EXPECT_DOUBLE_EQ(played[0].pan, -0.4);
    EXPECT_DOUBLE_EQ(played[0].volume, 1.0);  // none set: full volume
    EXPECT_DOUBLE_EQ(played[1].volume, 0.2);
    vantry::set_audio_output(nullptr);
}

}  // namespace
