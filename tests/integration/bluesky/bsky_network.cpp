/*
 * Runs a local Bluesky network for the tests and signs seeded users in to it. The first seed()
 * call takes the server named by BSKY_PDS_URL or forks the start script through start(), then
 * run_seed() runs the Node seeder and parses its output. The singleton stores the outcome, so
 * later tests get the same answer without a second attempt. A global GoogleTest environment calls
 * stop() after the last test, which ends the child process and removes the run directory.
 */
#include "integration/bluesky/bsky_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "application.h"
#include "config.h"
#include "support/test_env.h"

namespace vantry::test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono;

namespace {

const std::string kPeerDir = std::string(VANTRY_SOURCE_DIR) + "/tests/peers/bsky";
// A first run installs the npm packages (about two minutes) before the start.
constexpr auto kStartBound = seconds(600);
// The seed waits for the AppView up to five minutes (SEED_WAIT_MS) besides its writes.
constexpr int kSeedBoundSeconds = 600;
constexpr auto kStopBound = seconds(30);

// Keeps the end of a log, where a failing script's last messages stand: of 5000 bytes it returns
// those from offset 3000 on, and a text of 2000 or fewer comes back whole.
std::string tail_of(const std::string& path, size_t bytes = 2000) {
    std::string text = read_file(path);
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// Free loopback ports, all held open while choosing so none repeats.
std::vector<int> free_ports(int n) {
    std::vector<int> fds, ports;
    for (int i = 0; i < n; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            // A failed round is skipped, not retried, so the result can hold fewer than n ports;
            // start() checks the count.
            if (fd >= 0) close(fd);
            continue;
        }
        fds.push_back(fd);
        ports.push_back(ntohs(addr.sin_port));
    }
    for (int fd : fds) close(fd);
    return ports;
}

// Runs a command with a bound; true when it ended with status 0.
bool run_bounded(const std::string& command, int seconds_bound) {
    // timeout ends an overrun with a non-zero status, so that counts as failure too. The shell
    // gets the command as it stands, so callers must quote their arguments.
    std::string line = "timeout " + std::to_string(seconds_bound) + " " + command;
    return std::system(line.c_str()) == 0;
}

std::string quote_arg(const std::string& s) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class StopAtEnd : public ::testing::Environment {
  public:
    void TearDown() override { BskyNetwork::instance().stop(); }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object, so it
// must not be deleted here.
const auto* const stop_at_end = ::testing::AddGlobalTestEnvironment(new StopAtEnd);

}  // namespace

BskyNetwork& BskyNetwork::instance() {
    static BskyNetwork network;
    return network;
}

const json* BskyNetwork::seed(std::string& why) {
    if (!tried_) {
        // Set before the work, so that a failed attempt counts too and its long wait is not
        // repeated for every test.
        tried_ = true;
        std::string reason;
        const char* given = std::getenv("BSKY_PDS_URL");
        if (given && *given) {
            pds_url_ = given;
            while (!pds_url_.empty() && pds_url_.back() == '/') pds_url_.pop_back();
            // A given server still needs a run directory for the seeder's output and log. pid_
            // stays -1, so stop() removes the directory but signals no process.
            run_dir_ =
                (fs::temp_directory_path() / ("vantry-bsky-" + std::to_string(getpid()))).string();
            fs::create_directories(run_dir_);
        } else if (!start(reason)) {
            error_ = "The local Bluesky network could not be started: " + reason;
        }
        if (error_.empty() && !run_seed(reason)) error_ = "Seeding the network failed: " + reason;
    }
    if (!error_.empty()) {
        why = error_;
        return nullptr;
    }
    return &seed_;
}

bool BskyNetwork::start(std::string& why) {
    auto ports = free_ports(6);
    if (ports.size() != 6) {
        why = "no free loopback ports";
        return false;
    }
    run_dir_ = (fs::temp_directory_path() / ("vantry-bsky-" + std::to_string(getpid()))).string();
    fs::remove_all(run_dir_);
    fs::create_directories(run_dir_);
    const std::string ready = run_dir_ + "/ready.json";
    const std::string log = run_dir_ + "/start.log";
    pds_url_ = "http://localhost:" + std::to_string(ports[1]);

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        why = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Makes the child the leader of its own process group, which lets stop() kill the script's
        // children along with it.
        setpgid(0, 0);
        // The script stops the network on SIGTERM: also when this program dies
        // without its tear-down (a crash, or the test runner's time-out).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come, so the child checks
        // and leaves by itself.
        if (getppid() != parent) _exit(1);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        setenv("RUN_DIR", run_dir_.c_str(), 1);
        setenv("READY_FILE", ready.c_str(), 1);
        setenv("PLC_PORT", std::to_string(ports[0]).c_str(), 1);
        setenv("PDS_PORT", std::to_string(ports[1]).c_str(), 1);
        setenv("BSKY_PORT", std::to_string(ports[2]).c_str(), 1);
        setenv("OZONE_PORT", std::to_string(ports[3]).c_str(), 1);
        setenv("INTROSPECT_PORT", std::to_string(ports[4]).c_str(), 1);
        setenv("PG_PORT", std::to_string(ports[5]).c_str(), 1);
        const std::string script = kPeerDir + "/start.sh";
        execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test program.
        _exit(127);
    }
    pid_ = pid;
    auto deadline = steady_clock::now() + kStartBound;
    while (steady_clock::now() < deadline) {
        std::error_code ec;
        // An empty file does not count as ready: the script may have created it but not yet
        // written to it.
        if (fs::exists(ready, ec) && fs::file_size(ready, ec) > 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped and its pid may be reused, so stop() must not signal it.
            pid_ = -1;
            why = "the start script ended early:\n" + tail_of(log);
            return false;
        }
        std::this_thread::sleep_for(milliseconds(200));
    }
    // The log is read before stop(), which deletes the directory it lies in.
    why = "not ready within " + std::to_string(kStartBound.count()) + " s:\n" + tail_of(log);
    stop();
    return false;
}

bool BskyNetwork::run_seed(std::string& why) {
    const std::string out = run_dir_ + "/seed.json";
    const std::string log = run_dir_ + "/seed.log";
    // env sets SEED_OUT because timeout runs a program and does not understand shell assignments.
    std::string command = "env SEED_OUT=" + quote_arg(out) + " node " +
                          quote_arg(kPeerDir + "/seed.mjs") + " " + quote_arg(pds_url_) + " > " +
                          quote_arg(log) + " 2>&1";
    if (!run_bounded(command, kSeedBoundSeconds)) {
        why = tail_of(log);
        return false;
    }
    try {
        seed_ = json::parse(read_file(out));
    } catch (const std::exception& e) {
        why = std::string("unreadable seed file: ") + e.what();
        return false;
    }
    return true;
}

void BskyNetwork::stop() {
    std::error_code ec;
    if (pid_ <= 0) {
        if (!run_dir_.empty()) fs::remove_all(run_dir_, ec);
        return;
    }
    // Only the script gets SIGTERM, so that it can shut the network down in its own order.
    kill(pid_, SIGTERM);
    auto deadline = steady_clock::now() + kStopBound;
    int status = 0;
    while (steady_clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    if (pid_ > 0) {
        // The negative pid addresses the whole process group; the blocking waitpid then reaps the
        // killed script.
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!run_dir_.empty()) fs::remove_all(run_dir_, ec);
}

bool eventually(const std::function<bool()>& check, milliseconds bound) {
    auto deadline = steady_clock::now() + bound;
    while (true) {
        // Checked before the deadline is looked at, so the check runs at least once even with a
        // bound of zero, and once more after the last sleep.
        if (check()) return true;
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(150));
    }
}

void BlueskyNetworkTest::SetUp() {
    const char* skip = std::getenv("VANTRY_SKIP_BSKY");
    if (skip && std::string(skip) == "1") GTEST_SKIP() << "VANTRY_SKIP_BSKY=1";
    std::string why;
    const json* s = BskyNetwork::instance().seed(why);
    if (!s) FAIL() << why;
    // A copy, so that a test changing its seed leaves the shared one as it was.
    seed = *s;
    pds = BskyNetwork::instance().pds_url();
    errors_before_ = get_app().errors().size();
}

std::shared_ptr<AtProtoClient> BlueskyNetworkTest::sign_in(const std::string& who) {
    auto client = std::make_shared<AtProtoClient>(pds);
    client->login(seed[who]["handle"].get<std::string>(), seed[who]["password"].get<std::string>());
    return client;
}

std::unique_ptr<BlueskyAccount> BlueskyNetworkTest::account(const std::string& who,
                                                            bool mentions_in_notifications) {
    auto home = std::make_shared<ScopedConfigHome>();
    // Keeps the config home alive until the fixture is destroyed, since the returned account works
    // with its folder.
    keep_.push_back(home);
    auto prefs = Config::open("bsky_" + who, false, false);
    prefs->set("mentions_in_notifications", mentions_in_notifications);
    auto client = std::make_shared<AtProtoClient>(pds);
    json profile = client->login(seed[who]["handle"].get<std::string>(),
                                 seed[who]["password"].get<std::string>());
    return std::make_unique<BlueskyAccount>(get_app(), 0, client, profile, home->folder(), prefs);
}

std::vector<std::string> BlueskyNetworkTest::new_errors() const {
    auto all = get_app().errors();
    // The clamp keeps the range valid if the list has shrunk: with 5 errors before and 3 now, the
    // result is empty.
    return std::vector<std::string>(all.begin() + std::min(errors_before_, all.size()), all.end());
}

}  // namespace vantry::test
