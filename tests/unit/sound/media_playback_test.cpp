// Media playback over a scripted engine: which addresses count as media, what
// play_url, stop and the play-media command do to the one current stream, and
// the yt-dlp road through small scripts that stand in for yt-dlp.
#include "media/media_playback.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "application.h"
#include "config.h"
#include "models/status.h"
#include "os/audio_output.h"
#include "os/speech_output.h"
#include "sound.h"
#include "speak.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace vantry::test {
namespace {

// Gives each test a scripted engine, recorded speech and a configuration folder of its own, and
// counts what playback asks of the player window.
class MediaPlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        fs::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        set_speech_output(speech);
        set_media_engine(engine);
        // The first hook counts requests to close the window, the second requests to show it. Both
        // hold this, so TearDown must clear them before the fixture is destroyed.
        set_audio_player_hooks({[this] { ++closes; }, [this] { ++auto_shows; }});
    }
    void TearDown() override {
        set_media_engine(nullptr);
        set_audio_player_hooks({});
        set_speech_output(nullptr);
        app.prefs = nullptr;
        app.confpath.clear();
    }

    // Gives null when nothing was opened, so a test that expects a stream can assert on it before
    // using it.
    std::shared_ptr<ScriptedMediaPlayer> last_opened() const {
        auto all = engine->opened();
        return all.empty() ? nullptr : all.back();
    }

    // A stand-in for yt-dlp: a shell script with `body`, chosen in the options.
    std::string fake_ytdlp(const std::string& body) {
        // Each call overwrites the same file, so the newest body is the one that runs. The path is
        // returned for tests that change the file afterwards, for example to take away its execute
        // permission.
        const fs::path p = fs::path(app.confpath) / "fake-yt-dlp";
        write_file(p, "#!/bin/sh\n" + body + "\n");
        chmod(p.c_str(), 0755);
        app.prefs->set("ytdlp_path", p.string());
        return p.string();
    }

    Application& app = get_app();
    ScopedConfigHome home;
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<ScriptedMediaEngine> engine = std::make_shared<ScriptedMediaEngine>();
    int closes = 0, auto_shows = 0;
};

TEST(MediaUrls, PlayableAddressesInOrderAndInTheirOwnCase) {
    struct Case {
        const char* url;
        bool playable;
    };
    // An extension counts at the end of the address or right before a query: song.ogg?x#t=30
    // passes because the query follows the extension, while in song.mp3.html more of the name
    // follows it.
    const Case cases[] = {
        {"https://example.com/Talk.MP3", true},  // the test is on the lower-case form
        {"http://cdn.example.org/a/b/episode.opus?token=abc&x=1", true},
        {"https://example.com/song.ogg#t=30", false},  // a fragment right after the extension
        {"https://example.com/song.ogg?x#t=30", true},
        {"https://example.com/song.mp3.html", false},
        {"http://radio.example.net:8000/live", true},  // an explicit port, any path
        {"http://radio.example.net:8000", true},
        {"https://www.youtube.com/watch?v=abc", true},  // the video-site pattern
        {"https://youtu.be/abc", true},
        {"https://youtube.com/", false},
        {"https://sndup.net/abc123/d", true},
        {"http://sndup.net/abc123/d", false},  // that host only over https
        {"https://sndup.net/abc123/x", false},
        {"https://twitter.com/someone/status/123/video/1", true},
        {"https://twitter.com/someone/status/123", false},
        {"https://soundcloud.com/artist/track", true},
        {"https://twitch.tv/channel", true},
        {"https://vm.tiktok.com/ZMabc/", true},
        {"https://t.co/abc", true},
        {"https://example.com/page", false},
        {"ftp://example.com/song.mp3", false},
        {"file:///home/me/song.mp3", false},
    };
    std::vector<std::string> urls, expected;
    // Each address is first tried alone, so a failure names it. The whole list is then passed at
    // once, which shows that the playable ones keep their order and spelling.
    for (const auto& c : cases) {
        urls.push_back(c.url);
        if (c.playable) expected.push_back(c.url);
        EXPECT_EQ(get_media_urls({c.url}).size(), c.playable ? 1u : 0u) << c.url;
    }
    EXPECT_EQ(get_media_urls(urls), expected);
}

TEST_F(MediaPlaybackTest, PlayUrlStartsTheStreamAtTheMediaVolume) {
    app.prefs->set("media_volume", 0.29);  // 28.999... cut would give 28
    play_url("https://example.com/talk.mp3");
    auto p = last_opened();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->url(), "https://example.com/talk.mp3");
    // The player gets one volume, as a whole percentage, and play is the last call recorded on it.
    EXPECT_EQ(p->volumes(), std::vector<int>{29});
    EXPECT_EQ(p->calls().back(), "play");
    EXPECT_EQ(player(), p);
    EXPECT_EQ(player_type(), PlayerType::vlc);
    EXPECT_EQ(auto_shows, 1);
    EXPECT_TRUE(speech->spoken().empty());

    // A second stream stops and frees the first and closes its window.
    play_url("https://example.com/other.ogg");
    EXPECT_TRUE(p->released());
    // Stop is the last call but one, so a single call comes after it. The test's own pointer keeps
    // the old player alive for these checks although playback has let go of it.
    EXPECT_EQ(p->calls()[p->calls().size() - 2], "stop");
    EXPECT_EQ(closes, 1);
    EXPECT_NE(player(), p);
    EXPECT_EQ(engine->instances_made(), 1);  // one instance serves every stream
}

TEST_F(MediaPlaybackTest, ANewOutputDeviceGetsANewInstanceAtTheNextStream) {
    // init_audio_output below acts on the global audio output, so a recording one stands in for it
    // and is removed at the end.
    set_audio_output(std::make_shared<RecordingAudio>());
    play_url("https://example.com/a.mp3");
    EXPECT_TRUE(engine->has_instance());
    // Changing the device drops the engine's instance but not the current player. The second
    // instance is made only when the next stream starts, which is why the count is read after
    // another play_url.
    init_audio_output(2);
    EXPECT_FALSE(engine->has_instance());
    EXPECT_TRUE(player());  // the stream that plays goes on
    play_url("https://example.com/b.mp3");
    EXPECT_EQ(engine->instances_made(), 2);
    set_audio_output(nullptr);
}

TEST_F(MediaPlaybackTest, FailuresAreSpokenAndLeaveNoPlayer) {
    engine->fail_open("cannot open the media");
    play_url("https://example.com/talk.mp3");
    EXPECT_EQ(speech->spoken(),
              std::vector<std::string>{"Could not play audio: cannot open the media"});
    EXPECT_FALSE(player());
    EXPECT_EQ(player_type(), PlayerType::none);

    speech->clear();
    // This engine reports itself as unavailable, which gives a message of its own instead of the
    // text of a failed open. The fixture's engine is no longer the one in use from here on.
    set_media_engine(std::make_shared<ScriptedMediaEngine>(false));
    play_url("https://example.com/talk.mp3");
    EXPECT_EQ(speech->spoken(),
              std::vector<std::string>{"Could not play audio: libVLC is not available"});
    EXPECT_FALSE(player());
}

TEST_F(MediaPlaybackTest, OnlyWebAddressesReachTheEngine) {
    // The scheme decides before the engine is asked. An empty address and one that starts with a
    // dash have no web scheme and get the same message as a foreign one.
    for (const char* url : {"file:///etc/passwd", "-oProxy=evil", "rtsp://example.com/x", ""}) {
        speech->clear();
        play_url(url);
        EXPECT_EQ(speech->spoken(),
                  std::vector<std::string>{"Could not play audio: not an http or https address"})
            << url;
    }
    EXPECT_TRUE(engine->opened().empty());
    // The scheme is compared without regard to case, so capitals are accepted.
    play_url("HTTPS://EXAMPLE.COM/A.MP3");
    EXPECT_EQ(engine->opened().size(), 1u);
}

TEST_F(MediaPlaybackTest, ASecondPlayWhileOneLoadsIsRefused) {
    // yt-dlp holds the first play; a second one meanwhile is refused at once.
    fake_ytdlp("sleep 1; echo https://cdn.example.com/stream.m4a");
    std::thread first([] { play_url("https://www.youtube.com/watch?v=1"); });
    // Waits, for at most 200 * 5 ms = 1 second, until the first play has spoken "Extracting
    // audio...". Without that wait the second play could get in first and be the one that loads.
    for (int i = 0; i < 200 && speech->spoken().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    play_url("https://example.com/b.mp3");
    // The thread must have finished before the lists are compared, because the first stream opens
    // only after the script has printed its address.
    first.join();
    EXPECT_EQ(speech->spoken(),
              (std::vector<std::string>{"Extracting audio...", "Already loading audio"}));
    ASSERT_EQ(engine->opened().size(), 1u);
    EXPECT_EQ(engine->opened()[0]->url(), "https://cdn.example.com/stream.m4a");
    // Once the first has ended, the next play goes ahead.
    play_url("https://example.com/b.mp3");
    EXPECT_EQ(engine->opened().size(), 2u);
}

TEST_F(MediaPlaybackTest, StopReleasesThePlayerAndIgnoresItsFailures) {
    stop();
    EXPECT_EQ(closes, 0);  // nothing to stop: the window is not asked to close
    play_url("https://example.com/talk.mp3");
    auto p = last_opened();
    // From here the player's operations fail. Stop must still free it, forget it and close the
    // window, or a broken stream would stay the current one and block later plays.
    p->set_failing(true);
    stop();
    EXPECT_TRUE(p->released());
    EXPECT_FALSE(player());
    EXPECT_EQ(player_type(), PlayerType::none);
    EXPECT_EQ(closes, 1);
}

TEST_F(MediaPlaybackTest, PlayMediaStopsWhatPlaysOrPlaysThePostsMedia) {
    // A post without media gives an empty optional, which is spoken and opens nothing.
    play_media_url(std::nullopt);
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"No audio."});

    speech->clear();
    play_media_url("https://example.com/a.mp3");
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"Playing audio..."});
    auto first = last_opened();

    // While it plays, the command only stops it, whatever the post holds.
    speech->clear();
    // The command works as a toggle. The count of opened streams stays at 1, so the address of
    // b.mp3 was not even tried.
    play_media_url("https://example.com/b.mp3");
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"Stopped"});
    EXPECT_FALSE(player());
    EXPECT_EQ(engine->opened().size(), 1u);

    // A stream that has ended is stopped and the new one plays.
    play_media_url("https://example.com/c.mp3");
    // An ended stream is still the current player but no longer active. The command therefore
    // takes the play branch and does not answer "Stopped", which would cost the user a second key
    // press.
    last_opened()->set_state(MediaState::Ended);
    speech->clear();
    play_media_url("https://example.com/d.mp3");
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"Playing audio..."});
    EXPECT_EQ(last_opened()->url(), "https://example.com/d.mp3");
    EXPECT_TRUE(first->released());
}

TEST(MediaOfPost, AttachmentFirstThenPlayableLinkOfTheBoostedPost) {
    auto media = [](const char* type, const char* url) {
        UniversalMedia m;
        m.type = type;
        m.url = url;
        return m;
    };
    UniversalStatus post;
    // The first link is an ordinary page and is passed over; the first playable one is taken, not
    // simply the first in the text.
    post.content = "<p>listen https://example.com/page and https://example.com/x.mp3</p>";
    EXPECT_EQ(media_url_of(post), "https://example.com/x.mp3");

    // The image is skipped, and GIFV matches in spite of its capitals. It comes before the audio
    // in the list, so its address wins, and the link in the text is not used.
    post.media_attachments = {media("image", "https://example.com/i.png"),
                              media("GIFV", "https://example.com/v.mp4"),
                              media("audio", "https://example.com/a.ogg")};
    EXPECT_EQ(media_url_of(post), "https://example.com/v.mp4");
    // An attachment of the right type but without an address does not count, so the search goes on
    // to the links in the text.
    post.media_attachments = {media("audio", "")};
    EXPECT_EQ(media_url_of(post), "https://example.com/x.mp3");

    UniversalStatus boost;
    boost.content = "<p>nothing here</p>";
    // The boosted post is a copy of post as it stands now, with the empty audio address, so the
    // result again comes from its text and not from the outer post.
    boost.reblog = std::make_shared<UniversalStatus>(post);
    EXPECT_EQ(media_url_of(boost), "https://example.com/x.mp3");
    EXPECT_EQ(media_url_of(UniversalStatus{}), std::nullopt);
}

// --- yt-dlp ---------------------------------------------------------------------

TEST_F(MediaPlaybackTest, YtdlpGivesItsFirstLineAndGetsTheAddressAfterDashes) {
    const fs::path args = fs::path(app.confpath) / "args";
    write_file(fs::path(app.confpath) / "cookies.txt", "# cookies");
    // The cookie file exists and is set in the options, which is what brings --cookies and its
    // path into the expected arguments.
    app.prefs->set("ytdlp_cookies", (fs::path(app.confpath) / "cookies.txt").string());
    // The script writes each argument on a line of its own; the quoted "$@" keeps an argument with
    // spaces whole. It then prints two addresses, the first padded with spaces, so the result
    // shows both the trimming and that later lines are ignored.
    fake_ytdlp("for a in \"$@\"; do echo \"$a\" >> '" + args.string() +
               "'; done\n"
               "echo '  https://video.example/v.mp4  '\necho https://audio.example/a.m4a");
    EXPECT_EQ(_extract_stream_url("https://www.youtube.com/watch?v=1"),
              "https://video.example/v.mp4");
    // Everything after -- is read as a plain argument, so an address can never be taken for an
    // option.
    EXPECT_EQ(read_file(args),
              "-f\nbestaudio/best\n-g\n--no-playlist\n--no-warnings\n-q\n--cookies\n" +
                  (fs::path(app.confpath) / "cookies.txt").string() +
                  "\n--\nhttps://www.youtube.com/watch?v=1\n");
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"Extracting audio..."});
}

TEST_F(MediaPlaybackTest, YtdlpOutcomesThatKeepTheAddress) {
    // The video-site pattern also matches inside the query, so yt-dlp is started for this address.
    // Every case must then hand the same address back unchanged.
    const std::string url = "https://example.com/watch?src=youtu.be/x";  // host only in the query
    struct Case {
        std::string script;
        std::vector<std::string> spoken;
    };
    const std::string long_error(150, 'e');
    // An empty output with nothing on the error stream passes silently. Error text is cut to 100
    // characters, here from 150. The last case exits with 0, yet its error line is spoken, because
    // the output was not usable.
    const Case cases[] = {
        {"exit 0", {"Extracting audio..."}},
        {"echo 'ERROR: Unsupported URL' >&2; exit 1",
         {"Extracting audio...", "yt-dlp error: ERROR: Unsupported URL"}},
        {"echo '" + long_error + "' >&2; exit 1",
         {"Extracting audio...", "yt-dlp error: " + long_error.substr(0, 100)}},
        // What yt-dlp prints must be a web address too.
        {"echo file:///etc/passwd", {"Extracting audio..."}},
        {"echo -- --exec=evil; echo 'bad line' >&2",
         {"Extracting audio...", "yt-dlp error: bad line"}},
    };
    for (const auto& c : cases) {
        speech->clear();
        fake_ytdlp(c.script);
        EXPECT_EQ(_extract_stream_url(url), url) << c.script;
        EXPECT_EQ(speech->spoken(), c.spoken) << c.script;
    }
}

TEST_F(MediaPlaybackTest, YtdlpThatRunsTooLongIsKilled) {
    const fs::path pid_file = fs::path(app.confpath) / "pid";
    // $$ is the shell's process id, and exec puts sleep in the shell's place under that same id.
    // The file thus names the very process that has to be killed; without exec, sleep would be a
    // child with another id.
    fake_ytdlp("echo $$ > '" + pid_file.string() + "'; exec sleep 30");
    const auto start = std::chrono::steady_clock::now();
    const std::string url = "https://youtu.be/abc";
    EXPECT_EQ(_extract_stream_url(url, std::chrono::milliseconds(300)), url);
    // The limit passed in is 300 ms and the script would run for 30 s. A bound of 10 s leaves room
    // for a slow machine and still fails if the sleep is waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(speech->spoken(),
              (std::vector<std::string>{"Extracting audio...",
                                        "Timed out extracting stream URL (yt-dlp took too long)"}));
    const pid_t pid = std::stoi(read_file(pid_file));
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that was not
    // waited for would still be found, so ESRCH shows that it was reaped as well.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(MediaPlaybackTest, YtdlpRunsOnlyForVideoSitesAndWhenItCanStart) {
    // The script leaves this file behind if it runs at all, so its absence proves that yt-dlp was
    // not started, which the unchanged address alone would not.
    const fs::path marker = fs::path(app.confpath) / "ran";
    fake_ytdlp("touch '" + marker.string() + "'; echo https://x.example/a.mp3");
    EXPECT_EQ(_extract_stream_url("https://example.com/a.mp3"), "https://example.com/a.mp3");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(speech->spoken().empty());

    // A chosen file that cannot run.
    const std::string program = fake_ytdlp("echo never");
    // Without the execute permission the program cannot be started, and the original address is
    // kept.
    chmod(program.c_str(), 0644);
    const std::string url = "https://www.youtube.com/watch?v=1";
    EXPECT_EQ(_extract_stream_url(url), url);
    ASSERT_EQ(speech->spoken().size(), 2u);
    // rfind from position 0 tests for a prefix. The rest of the message depends on the system's
    // own error text and is left open; the ASSERT before it guards the index.
    EXPECT_EQ(speech->spoken()[1].rfind("Could not extract stream URL: ", 0), 0u)
        << speech->spoken()[1];
}

TEST_F(MediaPlaybackTest, YtdlpIsLookedForInTheOptionsTheConfigurationFolderThenPath) {
    TempDir bin;
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // PATH belongs to the whole process, so the old value is put back at the end. The temporary
    // folder goes in front to win over a yt-dlp installed on the machine.
    setenv("PATH", (bin.str() + ":" + old_path).c_str(), 1);
    auto make = [](const fs::path& p) {
        write_file(p, "#!/bin/sh\n");
        chmod(p.c_str(), 0755);
        return p.string();
    };
    const std::string on_path = make(bin.path() / "yt-dlp");
    // The places are filled from the weakest to the strongest, so each new file must take over
    // from the one before. A chosen path that does not exist is passed over, not treated as an
    // error.
    app.prefs->set("ytdlp_path", "/no/such/yt-dlp");
    EXPECT_EQ(_find_ytdlp_executable(), on_path);
    const std::string in_conf = make(fs::path(app.confpath) / "yt-dlp");
    EXPECT_EQ(_find_ytdlp_executable(), in_conf);
    const std::string chosen = make(fs::path(app.confpath) / "mine");
    app.prefs->set("ytdlp_path", chosen);
    EXPECT_EQ(_find_ytdlp_executable(), chosen);
    setenv("PATH", old_path.c_str(), 1);
}

TEST(YtdlpEnvironment, DenoFolderGoesFirstOnThePath) {
    TempDir deno;
    write_file(deno.path() / "deno", "");
    const std::string dir = deno.str();
    const std::vector<std::string> base = {"HOME=/home/me", "PATH=/usr/bin:/bin"};

    // Given the program, its folder goes in front of PATH, which keeps its place in the list. The
    // two DENO variables are absent from the base and are added at the end.
    auto with_program = ytdlp_environment(base, dir + "/deno");
    EXPECT_EQ(with_program,
              (std::vector<std::string>{"HOME=/home/me", "PATH=" + dir + ":/usr/bin:/bin",
                                        "DENO_DIR=" + dir + "/.deno", "DENO_INSTALL_ROOT=" + dir}));
    // Values already set are kept; a folder works like the program in it.
    auto kept = ytdlp_environment({"PATH=/bin", "DENO_DIR=/mine", "DENO_INSTALL_ROOT="}, dir);
    EXPECT_EQ(kept, (std::vector<std::string>{"PATH=" + dir + ":/bin", "DENO_DIR=/mine",
                                              "DENO_INSTALL_ROOT="}));
    // A folder that does not exist, or no setting at all, leaves the environment exactly as it
    // was.
    EXPECT_EQ(ytdlp_environment(base, dir + "/missing-folder/"), base);
    EXPECT_EQ(ytdlp_environment(base, ""), base);
}

}  // namespace
}  // namespace vantry::test
