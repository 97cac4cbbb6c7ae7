/*
 * Writes log lines to a rotating file and repeats errors on standard error. The one Registry holds
 * the current file handler, the standard error switch and the named loggers; Logger::log() copies
 * the first two under the registry's lock and writes after releasing it, under the handler's own
 * lock. Until setup_logging() has run, log lines go nowhere. The handler is shared, so a thread in
 * the middle of a write keeps the old one alive while setup_logging() replaces it.
 */
#include "logging_config.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>

#include "core/paths.h"

namespace fs = std::filesystem;

namespace vantry {

namespace {

constexpr std::uintmax_t kRotateAt = 5 * 1024 * 1024;
constexpr int kBackups = 3;

struct FileHandler {
    std::mutex lock;
    std::string path;
    std::FILE* file = nullptr;
    std::uintmax_t size = 0;
    // Read for every line on any thread while set_debug_mode changes it.
    std::atomic<LogLevel> level{LogLevel::INFO};

    bool open() {
        // The log may name accounts and posts: the user's alone, whatever the umask.
        int fd = open_private_file(path, O_WRONLY | O_APPEND);
        file = fd < 0 ? nullptr : ::fdopen(fd, "ab");
        if (!file) {
            // fdopen() takes the descriptor over only when it succeeds.
            if (fd >= 0) ::close(fd);
            return false;
        }
        std::error_code ec;
        // The file is appended to, so the count starts from what it already holds.
        size = fs::exists(path, ec) ? fs::file_size(path, ec) : 0;
        return true;
    }

    // Called with the lock held. The oldest goes first: .2 becomes .3, replacing the old .3, then
    // .1 becomes .2 and the log becomes .1; the other way round would overwrite copies not yet
    // moved. Rename errors are ignored, and when the log itself could not be moved, open()
    // continues it.
    void rotate() {
        if (file) std::fclose(file);
        file = nullptr;
        std::error_code ec;
        for (int i = kBackups - 1; i >= 1; --i) {
            std::string from = path + "." + std::to_string(i);
            if (fs::exists(from, ec)) fs::rename(from, path + "." + std::to_string(i + 1), ec);
        }
        fs::rename(path, path + ".1", ec);
        open();
    }

    void write(const std::string& text) {
        std::lock_guard g(lock);
        if (!file) return;
        // At a size of 5,242,800, a line of 100 bytes would pass the limit of 5,242,880, so it
        // starts the new file. The test for an empty file keeps one huge line from rotating it.
        if (size > 0 && size + text.size() >= kRotateAt) rotate();
        // Reopening can fail after a rotation; the line is then dropped.
        if (!file) return;
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
        size += text.size();
    }

    ~FileHandler() {
        if (file) std::fclose(file);
    }
};

struct Registry {
    std::mutex lock;
    std::shared_ptr<FileHandler> file;
    bool stderr_handler = false;
    // A lock of its own, so slow output to the terminal does not hold up get_logger() or the file.
    std::mutex stderr_lock;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: workers may log at exit
    return *r;
}

// "src/main_window/actions.cpp" gives "actions".
std::string module_of(const char* file) {
    std::string m = fs::path(file).stem().string();
    return m.empty() ? "unknown" : m;
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG:
            return "DEBUG";
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARNING:
            return "WARNING";
        case LogLevel::ERROR:
            return "ERROR";
        case LogLevel::CRITICAL:
            return "CRITICAL";
    }
    return "INFO";
}

void Logger::log(LogLevel level, std::string_view message, std::string_view trace,
                 std::source_location where) const {
    auto& reg = registry();
    std::shared_ptr<FileHandler> file;
    bool to_stderr;
    {
        std::lock_guard g(reg.lock);
        file = reg.file;
        to_stderr = reg.stderr_handler;
    }
    if (file && level >= file->level.load()) {
        std::string line = name_ + " - " + level_name(level) + " - " +
                           module_of(where.file_name()) + ":" + std::to_string(where.line()) +
                           " - " + std::string(message) + " - " + now_text() + "\n";
        if (!trace.empty()) {
            line += trace;
            if (line.back() != '\n') line += '\n';
        }
        file->write(line);
    }
    if (to_stderr && level >= LogLevel::ERROR) {
        std::lock_guard g(reg.stderr_lock);
        std::cerr << level_name(level) << ": " << message << std::endl;
    }
}

const Logger& get_logger(std::string_view name) {
    auto& reg = registry();
    std::string full = name.empty() ? std::string("vantry") : "vantry." + std::string(name);
    std::lock_guard g(reg.lock);
    auto it = reg.loggers.find(full);
    if (it == reg.loggers.end())
        it = reg.loggers.emplace(full, std::make_unique<Logger>(full)).first;
    return *it->second;
}

const Logger& setup_logging(const std::string& config_dir, bool debug) {
    auto& reg = registry();
    {
        std::lock_guard g(reg.lock);
        // Dropped first, so a failed setup leaves no file handler rather than the former one.
        reg.file.reset();
        reg.stderr_handler = false;
    }
    std::shared_ptr<FileHandler> handler;
    try {
        create_private_folders(config_dir);
        handler = std::make_shared<FileHandler>();
        handler->path = (fs::path(config_dir) / "vantry.log").string();
        handler->level = debug ? LogLevel::DEBUG : LogLevel::INFO;
        if (!handler->open()) throw std::runtime_error("cannot open " + handler->path);
    } catch (const std::exception& e) {
        std::cerr << "Warning: Could not create log file: " << e.what() << std::endl;
        handler.reset();
    }
    {
        std::lock_guard g(reg.lock);
        reg.file = handler;
        reg.stderr_handler = true;
    }
    // Must follow the block above: get_logger() and info() take the same lock, which is not
    // recursive.
    const Logger& root = get_logger();
    root.info(std::string("Logging initialized (debug=") + (debug ? "True" : "False") + ")");
    return root;
}

void set_debug_mode(bool enabled) {
    auto& reg = registry();
    std::shared_ptr<FileHandler> file;
    {
        std::lock_guard g(reg.lock);
        file = reg.file;
    }
    if (!file) return;
    file->level = enabled ? LogLevel::DEBUG : LogLevel::INFO;
    // INFO passes at both levels, so the switch is recorded in either direction.
    get_logger().info(std::string("Debug logging ") + (enabled ? "enabled" : "disabled"));
}

bool has_log_file() {
    std::lock_guard g(registry().lock);
    return registry().file != nullptr;
}

void flush_logs() {
    std::shared_ptr<FileHandler> file;
    {
        std::lock_guard g(registry().lock);
        file = registry().file;
    }
    if (file) {
        // Waits for a write in progress, so a rotation cannot close the file meanwhile.
        std::lock_guard g(file->lock);
        if (file->file) std::fflush(file->file);
    }
    std::cerr.flush();
}

std::string log_folder() {
    std::error_code ec;
    fs::path beside = fs::path(executable_dir()) / "userdata";
    if (fs::is_directory(beside, ec)) return beside.string();
    return (fs::path(user_config_home()) / "Vantry").string();
}

std::string current_stack_trace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** names = ::backtrace_symbols(frames, n);
    std::string out = "Traceback (most recent call first):\n";
    // Frame 0 is this function itself. When backtrace_symbols() returns null, only the heading is
    // left.
    for (int i = 1; i < n && names; ++i) {
        out += "  ";
        out += names[i];
        out += '\n';
    }
    // The strings lie in the same block as the array, so one free() releases both.
    std::free(names);
    return out;
}

}  // namespace vantry
