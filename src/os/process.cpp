/*
 * Runs a program to its end or to a time limit, collecting its standard output and error
 * separately. The child is spawned with both outputs on pipes, which are read together through
 * poll, so that neither can fill up and block the child while the other is being read. Once both
 * pipes reach their end, the child's exit is polled for. One deadline covers both phases; when it
 * passes, the child's process group is killed and the output read so far is returned.
 */
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace vantry {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void close_end(int i) {
        if (fd[i] >= 0) close(fd[i]);
        // The -1 keeps the destructor from closing the number again, when it may already belong to
        // another file, and tells the read loop that this pipe is finished.
        fd[i] = -1;
    }
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// The pointers borrow from the list, which must outlive them unchanged. The closing null is what
// marks the end of the array for the spawn call.
std::vector<char*> c_strings(const std::vector<std::string>& list) {
    std::vector<char*> out;
    out.reserve(list.size() + 1);
    for (const auto& s : list) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Gives the exit code for a normal exit (3 for exit(3)), -1 when a signal ended the child or the
// wait failed, and -2 while it still runs.
int wait_child(pid_t pid, int options) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return -2;  // still running (WNOHANG)
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::milliseconds timeout) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program");
    Pipe out, err;
    if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    // The pipe ends are close-on-exec, but the copies made by dup2 are not, so the program keeps
    // just its descriptors 1 and 2.
    posix_spawn_file_actions_adddup2(&setup.actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err.fd[1], 2);
    // A group of its own, so that a time-out ends whatever it started as well.
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&setup.attr, 0);

    auto args = c_strings(argv);
    auto envp = c_strings(env);
    pid_t pid = 0;
    const int rc =
        posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), envp.data());
    if (rc != 0) throw std::system_error(rc, std::generic_category(), argv[0]);
    // While the parent held a write end open, reading would never see the end of the output.
    out.close_end(1);
    err.close_end(1);

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto remaining_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Part milliseconds are cut off, so with 0.9 ms left this gives 0 and counts as timed out.
        // Clamping at 0 matters because poll takes a negative time as no limit.
        return static_cast<int>(std::max<long long>(0, left.count()));
    };
    auto kill_all = [&] {
        // A negative number addresses the whole process group. The wait comes after both signals
        // because, until the child is reaped, its number cannot pass to another process.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        wait_child(pid, 0);
        result.timed_out = true;
        result.exit_code = -1;
    };

    char buf[4096];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[2];
        int n = 0;
        if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
        const int wait_ms = remaining_ms();
        if (wait_ms == 0) {
            kill_all();
            return result;
        }
        const int ready = poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            kill_all();
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const bool is_out = fds[i].fd == out.fd[0];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            // Zero means that every holder of the write end has closed it, including processes the
            // program started; a read error ends the pipe the same way.
            if (got <= 0) {
                (is_out ? out : err).close_end(0);
                continue;
            }
            (is_out ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
        }
    }
    // Both outputs are closed; the program may still be running a little longer.
    for (;;) {
        const int code = wait_child(pid, WNOHANG);
        if (code != -2) {
            result.exit_code = code;
            return result;
        }
        if (remaining_ms() == 0) {
            kill_all();
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vantry
