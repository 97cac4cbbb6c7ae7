// Speech reaches a real speech-dispatcher: each test starts a private one whose
// only output module writes every text it is given to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libspeechd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "os/speechd_output.h"
#include "speak.h"
#include "support/test_env.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantry::test::read_file;
using vantry::test::TempDir;
using vantry::test::write_file;

namespace {

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/bin:/usr/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path p = fs::path(dirs.substr(start, end - start)) / name;
        if (!p.parent_path().empty() && access(p.c_str(), X_OK) == 0) return p.string();
        start = end + 1;
    }
    return {};
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// A speech-dispatcher of our own: its configuration, socket, logs and home
// (whose ALSA default is the null device, so no sound card is needed). Its
// voice writes each text between bars; a slow voice writes "START|text|", takes
// a second, then writes "DONE|text|", so a text stopped on the way has no DONE.
class PrivateSpeechd {
  public:
    explicit PrivateSpeechd(const fs::path& root, bool slow = false) : root_(root) {
        fs::create_directories(root_ / "conf" / "modules");
        fs::create_directories(root_ / "log");
        fs::create_directories(root_ / "home");
        write_file(root_ / "home" / ".asoundrc", "pcm.!default { type null }\n");
        write_file(root_ / "conf" / "speechd.conf",
                   "LogLevel 3\n"
                   "AudioOutputMethod \"alsa\"\n"
                   "AddModule \"textfile\" \"sd_generic\" \"textfile.conf\"\n"
                   "DefaultModule textfile\n");
        // The generic module quotes $DATA for the shell.
        const std::string out = " >> " + spoken_path().string();
        std::string say = "printf '%s|' \\'$DATA\\'" + out;
        if (slow) {
            write_file(root_ / "slow_voice.sh", "printf 'START|%s|' \"$1\"" + out +
                                                    "\nsleep 1\nprintf 'DONE|%s|' \"$1\"" + out +
                                                    "\n");
            say = "sh " + (root_ / "slow_voice.sh").string() + " \\'$DATA\\'";
        }
        write_file(root_ / "conf" / "modules" / "textfile.conf",
                   "GenericExecuteSynth \"" + say +
                       "\"\n"
                       "AddVoice \"en\" \"MALE1\" \"default\"\n"
                       "GenericLanguage \"en\" \"english\" \"utf-8\"\n");
    }
    ~PrivateSpeechd() { stop(); }

    fs::path socket_path() const { return root_ / "speechd.sock"; }
    fs::path spoken_path() const { return root_ / "spoken.txt"; }
    std::string address() const { return "unix_socket:" + socket_path().string(); }
    std::string spoken() const { return read_file(spoken_path()); }
    std::string logs() const {
        std::string all;
        for (const auto& e : fs::directory_iterator(root_ / "log")) all += read_file(e.path());
        return all;
    }

    // Starts the service and waits (bounded) for its socket.
    bool start(const std::string& program) {
        std::vector<std::string> args = {program, "-s",
                                         "-t",    "60",
                                         "-c",    "unix_socket",
                                         "-S",    socket_path().string(),
                                         "-C",    (root_ / "conf").string(),
                                         "-L",    (root_ / "log").string(),
                                         "-P",    (root_ / "speechd.pid").string()};
        std::vector<std::string> env = {"HOME=" + (root_ / "home").string(),
                                        "XDG_RUNTIME_DIR=" + root_.string(),
                                        "XDG_CONFIG_HOME=" + (root_ / "home").string(),
                                        "XDG_CACHE_HOME=" + (root_ / "home").string()};
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("HOME=", 0) && v.rfind("XDG_", 0) && v.rfind("SPEECHD_", 0))
                env.push_back(v);
        }
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Its chatter goes to its log folder, not the test's output.
        const std::string out = (root_ / "log" / "output.txt").string();
        posix_spawn_file_actions_t io;
        posix_spawn_file_actions_init(&io);
        posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&io, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&io, 1, 2);
        const int rc = posix_spawn(&pid_, program.c_str(), &io, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&io);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return wait_for([&] {
                   int status = 0;
                   if (waitpid(pid_, &status, WNOHANG) == pid_) {
                       pid_ = -1;
                       return true;  // ended early: reported below
                   }
                   return fs::exists(socket_path());
               }) &&
               pid_ > 0;
    }

    // A service that takes no more requests for a while, and takes them again.
    void pause() { kill(pid_, SIGSTOP); }
    void resume() { kill(pid_, SIGCONT); }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        int status = 0;
        if (!wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        std::error_code ec;
        fs::remove(socket_path(), ec);
    }

  private:
    fs::path root_;
    pid_t pid_ = -1;
};

class SpeechDispatcher : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* a = std::getenv("SPEECHD_ADDRESS")) old_address_ = a;
        program_ = find_program("speech-dispatcher");
        if (program_.empty()) GTEST_SKIP() << "speech-dispatcher is not installed";
        server_ = std::make_unique<PrivateSpeechd>(dir_.path(), slow_);
        ASSERT_TRUE(server_->start(program_)) << "speech-dispatcher did not start:\n"
                                              << server_->logs();
    }
    void TearDown() override {
        vantry::set_speech_output(nullptr);
        if (old_address_)
            setenv("SPEECHD_ADDRESS", old_address_->c_str(), 1);
        else
            unsetenv("SPEECHD_ADDRESS");
        server_.reset();
    }
    bool heard(const std::string& text) {
        return wait_for([&] { return server_->spoken().find(text + "|") != std::string::npos; });
    }

    std::optional<std::string> old_address_;
    bool slow_ = false;
    TempDir dir_;
    std::string program_;
    std::unique_ptr<PrivateSpeechd> server_;
};

// With the slow voice, so that speech cut short shows.
class SlowSpeechDispatcher : public SpeechDispatcher {
  protected:
    SlowSpeechDispatcher() { slow_ = true; }
    bool said(const std::string& mark, const std::string& text,
              std::chrono::milliseconds limit = 10s) {
        return wait_for(
            [&] { return server_->spoken().find(mark + "|" + text + "|") != std::string::npos; },
            limit);
    }
};

// Another client that speaks as a screen reader does: each text at message
// priority, after cancelling its own speech.
class ScreenReader {
  public:
    explicit ScreenReader(const fs::path& socket) : socket_(socket.string()) {
        SPDConnectionAddress address{};
        address.method = SPD_METHOD_UNIX_SOCKET;
        address.unix_socket_name = socket_.data();
        char* error = nullptr;
        conn_ = spd_open2("orca", "main", nullptr, SPD_MODE_SINGLE, &address, 0, &error);
        std::free(error);
    }
    ~ScreenReader() {
        if (conn_) spd_close(conn_);
    }
    bool connected() const { return conn_ != nullptr; }
    void say(const std::string& text) {
        spd_cancel(conn_);
        spd_say(conn_, SPD_MESSAGE, text.c_str());
    }

  private:
    std::string socket_;
    SPDConnection* conn_ = nullptr;
};

TEST_F(SlowSpeechDispatcher, TextsAreHeardInFullWhileTheScreenReaderSpeaks) {
    auto out = vantry::SpeechdOutput::connect(server_->address(), false);
    ASSERT_TRUE(out) << server_->logs();
    ScreenReader reader(server_->socket_path());
    ASSERT_TRUE(reader.connected());

    // Ours is being spoken when the screen reader announces the window.
    out->speak("Not found: zzz", false);
    out->flush();
    ASSERT_TRUE(said("START", "Not found: zzz")) << server_->spoken();
    reader.say("alice frame");
    EXPECT_TRUE(said("DONE", "Not found: zzz")) << server_->spoken();
    ASSERT_TRUE(said("DONE", "alice frame")) << server_->spoken();

    // Ours waits while the screen reader speaks, and the reader's next text
    // (which cancels its own first) leaves it in the queue.
    reader.say("Contents list");
    ASSERT_TRUE(said("START", "Contents list")) << server_->spoken();
    out->speak("Copied", false);
    out->flush();
    reader.say("Post number 999");
    EXPECT_TRUE(said("DONE", "Copied")) << server_->spoken();
    EXPECT_TRUE(said("DONE", "Post number 999")) << server_->spoken();

    // An interrupting text still silences the screen reader first.
    reader.say("Post number 998 from the fixture");
    ASSERT_TRUE(said("START", "Post number 998 from the fixture")) << server_->spoken();
    out->speak("Stopped", true);
    out->flush();
    EXPECT_TRUE(said("DONE", "Stopped")) << server_->spoken();
    EXPECT_FALSE(said("DONE", "Post number 998 from the fixture", 1500ms)) << server_->spoken();
}

TEST_F(SpeechDispatcher, StartUpSpeechReachesTheUsersService) {
    // The address a desktop session gives its programs.
    setenv("SPEECHD_ADDRESS", server_->address().c_str(), 1);
    vantry::set_speech_output(nullptr);
    vantry::init_speech();
    auto combined = std::dynamic_pointer_cast<vantry::CombinedSpeech>(vantry::speech_output());
    ASSERT_TRUE(combined);
    auto speechd = std::dynamic_pointer_cast<vantry::SpeechdOutput>(combined->voice());
    ASSERT_TRUE(speechd) << "fell back instead of connecting:\n" << server_->logs();

    vantry::speak("Welcome to Vantry! Main window hidden.");
    speechd->flush();
    EXPECT_TRUE(heard("Welcome to Vantry! Main window hidden.")) << server_->spoken() << "\n"
                                                                 << server_->logs();
}

TEST_F(SpeechDispatcher, QueuedAndInterruptingTextsArriveInOrder) {
    auto out = vantry::SpeechdOutput::connect(server_->address(), false);
    ASSERT_TRUE(out) << server_->logs();
    out->speak("It's \"3\" new posts", false);
    out->flush();
    ASSERT_TRUE(heard("It's \"3\" new posts")) << server_->spoken();
    out->speak("Stopped", true);
    out->speak("Copied", false);
    out->flush();
    EXPECT_TRUE(heard("Copied")) << server_->spoken();
    const std::string all = server_->spoken();
    EXPECT_LT(all.find("Stopped|"), all.find("Copied|")) << all;
}

TEST_F(SpeechDispatcher, LastWordsReachTheServiceBeforeTheEndAndNeverHoldItLong) {
    auto out = vantry::SpeechdOutput::connect(server_->address(), false);
    ASSERT_TRUE(out);
    vantry::set_speech_output(out);
    // A service that does not answer holds the end for the limit only.
    server_->pause();
    vantry::speak("Exiting.");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vantry::finish_speech(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Once it answers, the text is handed over before the program goes.
    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        server_->resume();
    });
    EXPECT_TRUE(vantry::finish_speech(10s));
    later.join();
    vantry::set_speech_output(nullptr);
    out.reset();
    EXPECT_TRUE(heard("Exiting.")) << server_->spoken();
}

TEST_F(SpeechDispatcher, ReconnectsWhenTheServiceRestarts) {
    auto out = vantry::SpeechdOutput::connect(server_->address(), false);
    ASSERT_TRUE(out);
    out->speak("before", false);
    out->flush();
    ASSERT_TRUE(heard("before"));

    server_->stop();
    ASSERT_TRUE(server_->start(program_)) << server_->logs();
    out->speak("after restart", false);
    out->flush();
    EXPECT_TRUE(heard("after restart")) << server_->spoken();
}

// A child made by fork (a death test, a helper process) that ends with the
// output still alive neither waits for the parent's worker thread nor ends
// the parent's connection, which speaks on afterwards.
TEST_F(SpeechDispatcher, AForkedChildEndsWithoutTouchingTheParentsConnection) {
    auto out = vantry::SpeechdOutput::connect(server_->address(), false);
    ASSERT_TRUE(out);
    out->speak("before the child", false);
    out->flush();
    ASSERT_TRUE(heard("before the child"));
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            alarm(10);  // a wait for a thread that is not there ends in SIGALRM
            out.reset();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    out->speak("after the child", false);
    out->flush();
    EXPECT_TRUE(heard("after the child")) << server_->spoken();
}

}  // namespace
