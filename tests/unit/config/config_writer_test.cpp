// The writer thread of autosaved changes and the order in which a save
// reaches the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "os/secret_store.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantry;
using vantry::test::read_file;
using vantry::test::ScopedConfigHome;
using vantry::test::write_file;

namespace {

// Holds every write at its first disk step until opened; counts the writes
// in flight at once and the renames done.
class Gate {
  public:
    void open() {
        std::lock_guard g(lock_);
        open_ = true;
        cv_.notify_all();
    }
    // Blocks the calling write until open() (bounded, so a fault fails the test
    // instead of hanging it).
    void pass() {
        const int now = ++in_flight_;
        int seen = max_in_flight_.load();
        while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
        }
        std::unique_lock l(lock_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait_for(l, 10s, [this] { return open_; });
        --waiting_;
    }
    void left() { --in_flight_; }
    // Waits (bounded) until a write is held at the gate.
    bool wait_held() {
        std::unique_lock l(lock_);
        return cv_.wait_for(l, 10s, [this] { return waiting_ > 0; });
    }
    int max_in_flight() const { return max_in_flight_; }

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
    std::atomic<int> in_flight_{0}, max_in_flight_{0};
};

class ConfigWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_portable_mode_cache();
        set_secret_store(std::make_shared<MemorySecretStore>());
    }
    void TearDown() override {
        gate_.open();
        flush_config_writes();
        set_config_disk_steps_for_tests({});
        reset_portable_mode_cache();
    }
    std::string global_file() const { return home.folder() + "/config.json"; }

    // Every write waits at the gate before its file is flushed.
    void hold_writes() {
        set_config_disk_steps_for_tests({[this](int fd) {
                                             gate_.pass();
                                             const int rc = ::fsync(fd);
                                             gate_.left();
                                             return rc;
                                         },
                                         [this](const std::string& from, const std::string& to) {
                                             ++renames_;
                                             return ::rename(from.c_str(), to.c_str());
                                         },
                                         nullptr});
    }

    ScopedConfigHome home;
    Gate gate_;
    std::atomic<int> renames_{0};
};

std::string stdout_of(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(ConfigWriter, ABurstOfAutosavesIsWrittenOnceMoreWithTheLatestContent) {
    hold_writes();
    auto global = Config::open("Vantry", true, false);
    auto account = Config::open("Vantry/account0", true, false);
    global->set("statuses_received", 0);
    ASSERT_TRUE(gate_.wait_held());

    // While that write is in flight: the caller never waits, nothing more is
    // written, and the other store waits its turn.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 100; ++i) global->set("statuses_received", i);
    account->set("soundpack", "default");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(fs::exists(global_file()));

    // flush_config_writes waits for the write in flight and those queued.
    auto flushed = std::async(std::launch::async, [] { flush_config_writes(); });
    EXPECT_EQ(flushed.wait_for(100ms), std::future_status::timeout);
    gate_.open();
    flushed.get();

    EXPECT_EQ(read_file(global_file()), "{\n \"statuses_received\": 100\n}");
    EXPECT_EQ(read_file(home.folder() + "/account0/config.json"),
              "{\n \"soundpack\": \"default\"\n}");
    EXPECT_EQ(renames_.load(), 3);  // the first value, the last one, the other store
    EXPECT_EQ(gate_.max_in_flight(), 1);
}

TEST_F(ConfigWriter, AnAutosaveReachesItsFileSoonWithoutAFlush) {
    auto c = Config::open("Vantry", true, false);
    c->set("a", 1);
    c->set("a", 2);
    // Read as another program would, without waiting for the writer.
    const auto on_disk = [this] {
        std::ifstream in(global_file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (on_disk() != "{\n \"a\": 2\n}" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(on_disk(), "{\n \"a\": 2\n}");
}

TEST_F(ConfigWriter, AnExplicitSaveIsNeverOvertakenByAnOlderAutosave) {
    hold_writes();
    auto c = Config::open("Vantry", true, false);
    c->set("a", 1);
    ASSERT_TRUE(gate_.wait_held());  // the writer holds the text with a = 1
    auto saved = std::async(std::launch::async, [&] {
        c->set("a", 2);
        c->save();
    });
    EXPECT_EQ(saved.wait_for(100ms), std::future_status::timeout);
    gate_.open();
    saved.get();
    EXPECT_EQ(read_file(global_file()), "{\n \"a\": 2\n}");
    EXPECT_EQ(renames_.load(), 2);  // the pending autosave was taken by the save
}

TEST_F(ConfigWriter, AStoreOpenedWhileItsFileIsQueuedReadsTheQueuedContent) {
    hold_writes();
    auto c = Config::open("Vantry/account0", true, false);
    c->set("instance_url", "https://x.example");
    ASSERT_TRUE(gate_.wait_held());
    // A store of another file opens at once; a probe of this one waits for the write.
    EXPECT_EQ(Config::open("Vantry/account1", false, false)->size(), 0u);
    auto probe = std::async(std::launch::async,
                            [] { return Config::open("Vantry/account0", false, false); });
    EXPECT_EQ(probe.wait_for(100ms), std::future_status::timeout);
    gate_.open();
    EXPECT_EQ(probe.get()->get_string("instance_url"), "https://x.example");
}

TEST_F(ConfigWriter, TheFileIsFlushedBeforeItsRenameAndTheFolderAfter) {
    write_file(global_file(), "{\"a\": 0}");
    std::vector<std::string> steps;
    set_config_disk_steps_for_tests({[&](int fd) {
                                         steps.push_back("file");
                                         return ::fsync(fd);
                                     },
                                     [&](const std::string& from, const std::string& to) {
                                         // The new text is complete in the temporary file;
                                         // config.json is untouched.
                                         steps.push_back("rename");
                                         EXPECT_EQ(read_file(from), "{\n \"a\": 1\n}");
                                         EXPECT_EQ(read_file(to), "{\"a\": 0}");
                                         return ::rename(from.c_str(), to.c_str());
                                     },
                                     [&](int fd) {
                                         steps.push_back("folder");
                                         EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
                                         return ::fsync(fd);
                                     }});
    auto c = Config::open("Vantry", false, false);
    c->set("a", 1);
    c->save();
    EXPECT_EQ(steps, (std::vector<std::string>{"file", "rename", "folder"}));
    EXPECT_EQ(read_file(global_file()), "{\n \"a\": 1\n}");
}

TEST_F(ConfigWriter, AFailedDiskStepKeepsTheOldFileAndTheNextSaveTriesAgain) {
    struct Case {
        const char* step;
        std::string message;  // what follows the file's path
    };
    const auto fail_eio = [](auto...) {
        errno = EIO;
        return -1;
    };
    for (const Case& k :
         {Case{"flush_file", "cannot flush "}, Case{"replace", "cannot replace "}}) {
        SCOPED_TRACE(k.step);
        fs::remove_all(home.folder());
        write_file(global_file(), "{\"kept\": true}");
        ConfigDiskSteps steps;
        if (std::string(k.step) == "flush_file")
            steps.flush_file = fail_eio;
        else
            steps.replace = fail_eio;
        set_config_disk_steps_for_tests(steps);
        auto c = Config::open("Vantry", true, false);
        c->set("a", 1);
        const std::string out = stdout_of([] { flush_config_writes(); });
        EXPECT_EQ(out.rfind("Error saving config: " + k.message, 0), 0u) << out;
        EXPECT_NE(out.find("(Input/output error)"), std::string::npos) << out;
        EXPECT_EQ(read_file(global_file()), "{\"kept\": true}");
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(home.folder()), fs::directory_iterator()),
                  1);

        set_config_disk_steps_for_tests({});
        c->set("b", 2);
        EXPECT_EQ(read_file(global_file()), "{\n \"kept\": true,\n \"a\": 1,\n \"b\": 2\n}");
    }
}

TEST_F(ConfigWriter, AnAutosaveStillQueuedIsWrittenAtProcessExit) {
    // A process of its own (the test program started again), whose writer
    // thread has the write still queued or in flight when exit() is called.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again up to the statement: it keeps our folder.
    setenv("VANTRY_TEST_EXIT_HOME", home.home().c_str(), /*overwrite=*/0);
    EXPECT_EXIT(
        {
            setenv("XDG_CONFIG_HOME", std::getenv("VANTRY_TEST_EXIT_HOME"), 1);
            // A slow disk: without the flush at exit the process would end first.
            set_config_disk_steps_for_tests({[](int fd) {
                                                 std::this_thread::sleep_for(300ms);
                                                 return ::fsync(fd);
                                             },
                                             nullptr, nullptr});
            auto c = Config::open("Vantry", true, false);
            c->set("last", "written");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("VANTRY_TEST_EXIT_HOME");
    EXPECT_EQ(read_file(global_file()), "{\n \"last\": \"written\"\n}");
}
