#include "config.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/paths.h"
#include "net/json_answer.h"
#include "os/secret_store.h"
#include "version.h"

namespace vantry {

namespace fs = std::filesystem;

// --- portable mode and folders ----------------------------------------------

namespace {

struct PortableCache {
    std::mutex lock;
    bool known = false;
    std::optional<std::string> path;
};

PortableCache& portable_cache() {
    static PortableCache* c = new PortableCache();
    return *c;
}

// Decided at the first call and kept for the whole process.
std::optional<std::string> portable_path() {
    PortableCache& c = portable_cache();
    std::lock_guard guard(c.lock);
    if (!c.known) {
        c.known = true;
#ifndef __APPLE__
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (!ec && fs::is_directory(cwd / "userdata", ec))
            c.path = (cwd / "userdata").lexically_normal().string();
#endif
    }
    return c.path;
}

}  // namespace

bool is_portable_mode() { return portable_path().has_value(); }

std::optional<std::string> get_portable_path() { return portable_path(); }

void reset_portable_mode_cache() {
    PortableCache& c = portable_cache();
    std::lock_guard guard(c.lock);
    c.known = false;
    c.path.reset();
}

std::string get_config_home() {
    if (auto p = portable_path()) return *p;
#if defined(_WIN32)
    if (const char* a = std::getenv("APPDATA"); a && *a) return a;
    return user_home();
#elif defined(__APPLE__)
    return user_home() + "/Library/Application Support";
#else
    return user_config_home();
#endif
}

std::string get_config_folder() {
    if (auto p = portable_path()) return *p;
    return get_config_home() + "/" + APP_NAME;
}

const std::vector<std::string>& secret_key_names() {
    static const std::vector<std::string> names = {
        "access_token", "client_secret", "bluesky_password", "openai_api_key", "gemini_api_key"};
    return names;
}

std::string config_dump(const ojson& value) {
    // Invalid UTF-8 in a value would make the dump throw, and no later save
    // could then succeed: such bytes are written as U+FFFD instead.
    return value.dump(1, ' ', true, ojson::error_handler_t::replace);
}

namespace {

bool is_secret_key(const std::string& key) {
    const auto& names = secret_key_names();
    return std::find(names.begin(), names.end(), key) != names.end();
}

// The text a value keeps in the credential store; empty means "no entry".
std::string credential_text(const ojson& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return config_dump(value);
}

fs::path absolute_normal(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal();
}

// Folder of the store named `name`, by the rules of the global store, the
// program's sub-folders and any other name.
fs::path store_folder_for(const std::string& name, const std::optional<std::string>& portable,
                          const std::string& home) {
    const std::string app = APP_NAME;
    const std::string prefix = app + "/";
    if (name == app) return portable ? fs::path(*portable) : fs::path(home) / app;
    if (name.compare(0, prefix.size(), prefix) == 0) {
        std::string sub = name.substr(prefix.size());
        return portable ? fs::path(*portable) / sub : fs::path(home) / app / sub;
    }
    return portable ? fs::path(*portable) / name : fs::path(home) / name;
}

}  // namespace

// --- the shared state of a root store -----------------------------------------

struct Config::Root {
    // Held for every read and change of the map and the secret states.
    std::mutex lock;
    // Held for each whole write of the file (taken before `lock`, never while
    // holding it), so that writes of one file never overlap and a snapshot
    // taken later is never written before an older one.
    std::mutex write_lock;
    std::string name;
    bool autosave = false;
    std::string file;
    std::string secret_dir;     // absolute configuration folder
    std::string secret_folder;  // the store's folder relative to it ("" for the global store)
    ojson map = ojson::object();
    // Top-level keys holding a map assigned in this run: child stores that autosave.
    std::set<std::string> assigned_maps;
    // Set when a damaged file could not be moved aside (or a read-only store
    // found one): the file is then never written this run.
    bool file_writes_blocked = false;
    // An autosaved change not yet taken up by a write (under `lock`).
    bool write_pending = false;
    // The credential store may be behind the map: a secret key was assigned
    // or removed, the file held one, or the last attempt failed. Other
    // assignments then leave the credential store alone.
    bool secrets_dirty = false;
    std::string last_secret_error;
    // What the file holds as far as this store knows (under `write_lock`): a
    // save that would write the same bytes over an untouched file skips the write.
    std::optional<std::string> known_text;
    struct stat known_stat {};

    struct SecretState {
        enum Kind { Unknown, Absent, Stored } kind = Unknown;  // what the credential store holds
        std::string value;
        bool removed = false;  // removed from the map in this run
        bool in_file = false;  // the file holds it and the credential store has not taken it yet
    };
    std::map<std::string, SecretState> secrets;

    SecretKey secret_key(const std::string& key) const { return {secret_dir, secret_folder, key}; }

    void load(bool writes);
    // Under `lock`: the credential store brought up to the map, a failure
    // reported once per kind.
    void sync_secrets_reporting();
    bool sync_secrets(std::string& error);
    // Under `lock`: what the file is to hold (the map without the secrets
    // that the credential store holds).
    ojson file_content();
    // Under `write_lock`: writes the content unless the file already holds it.
    void write_content(const ojson& content);
    void write_file(const std::string& text);
    void remember_file(const std::string& text);
    bool file_unchanged(const std::string& text) const;
    // A save on the calling thread (explicit saves and the save at exit).
    void save_now();
    // The writer thread's write of an autosaved change, when one is still pending.
    void write_if_pending();
    // Under `lock`: an autosave after a change. True when the store is to be
    // handed to the writer thread (once the lock is released).
    bool autosave_locked();
};

namespace {

// Offset of the first byte that breaks UTF-8, or npos.
std::size_t invalid_utf8_at(const std::string& s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        if (i + len > n) return i;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char d = s[i + k];
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) return i;
        }
        i += len;
    }
    return std::string::npos;
}

struct LoadFailure {
    std::string what;  // kind and position only: the file may hold a secret
};

// The file's text, or nothing when there is no file.
std::optional<std::string> read_config_text(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw LoadFailure{std::string("cannot read the file (") + std::strerror(errno) + ")"};
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw LoadFailure{"cannot read the file (it is a folder)"};
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw LoadFailure{std::string("cannot read the file (") + std::strerror(err) + ")"};
        }
        text.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

ojson parse_config_text(const std::string& text) {
    if (std::size_t bad = invalid_utf8_at(text); bad != std::string::npos)
        throw LoadFailure{"invalid UTF-8 at byte " + std::to_string(bad + 1)};
    // Reading, merging and writing a store's values recurse: a file nested past what
    // any preference needs is damaged, not a reason to run out of stack.
    if (nests_deeper_than(text, MAX_JSON_DEPTH)) throw LoadFailure{"values nested too deeply"};
    ojson value;
    try {
        value = ojson::parse(text);
    } catch (const ojson::parse_error& e) {
        // nlohmann's own text repeats what it read; only the position is kept.
        if (e.byte > text.size())
            throw LoadFailure{"unexpected end of file at byte " + std::to_string(e.byte)};
        throw LoadFailure{"invalid JSON at byte " + std::to_string(e.byte)};
    } catch (const ojson::exception& e) {
        throw LoadFailure{"invalid JSON (error " + std::to_string(e.id) + ")"};
    }
    if (!value.is_object())
        throw LoadFailure{std::string("the top level is ") +
                          (value.is_array() ? "a list" : "not an object")};
    return value;
}

}  // namespace

void Config::Root::load(bool writes) {
    try {
        if (auto text = read_config_text(file)) {
            map = parse_config_text(*text);
            remember_file(*text);
        }
    } catch (const LoadFailure& failure) {
        std::cout << "Error loading config: " << failure.what << std::endl;
        map = ojson::object();
        if (!writes) {
            file_writes_blocked = true;  // a read-only store leaves it, and never replaces it
        } else {
            std::error_code ec;
            fs::rename(file, damaged_copy_path(file), ec);
            if (ec) {
                file_writes_blocked = true;
                std::cout << "Error loading config: cannot move the damaged file aside ("
                          << ec.message() << "); it will not be written" << std::endl;
            }
        }
    }

    std::shared_ptr<SecretStore> store = secret_store();
    for (const std::string& key : secret_key_names()) {
        SecretState& st = secrets[key];
        std::optional<std::string> stored;
        try {
            stored = store->get(secret_key(key));
            st.kind = stored ? SecretState::Stored : SecretState::Absent;
            if (stored) st.value = *stored;
        } catch (const std::exception&) {
            st.kind = SecretState::Unknown;  // unreachable: keep what the file has
        }
        auto it = map.find(key);
        const bool file_value = it != map.end() && !credential_text(*it).empty();
        if (file_value) {
            // The file wins; the next save moves it to the credential store.
            st.in_file = true;
            secrets_dirty = true;
        } else if (stored && !stored->empty()) {
            map[key] = *stored;
        }
    }
}

// Brings the credential store up to the map. False (with `error`) when a
// change could not be written; it is tried again at the next save.
bool Config::Root::sync_secrets(std::string& error) {
    std::shared_ptr<SecretStore> store;
    bool ok = true;
    for (const std::string& key : secret_key_names()) {
        SecretState& st = secrets[key];
        auto it = map.find(key);
        const std::string want = it != map.end() ? credential_text(*it) : std::string();
        try {
            if (!want.empty()) {
                if (st.kind != SecretState::Stored || st.value != want) {
                    if (!store) store = secret_store();
                    store->set(secret_key(key), want);
                    st.kind = SecretState::Stored;
                    st.value = want;
                }
                st.in_file = false;
                st.removed = false;
            } else {
                st.in_file = false;
                // An entry never read (store unreachable at load) is deleted only
                // when the key was removed on purpose.
                if (st.kind == SecretState::Stored ||
                    (st.removed && st.kind == SecretState::Unknown)) {
                    if (!store) store = secret_store();
                    store->remove(secret_key(key));
                    st.kind = SecretState::Absent;
                    st.value.clear();
                }
                st.removed = false;
            }
        } catch (const std::exception& e) {
            if (ok) error = e.what();
            ok = false;
        }
    }
    return ok;
}

namespace {

std::mutex& disk_steps_lock() {
    static std::mutex* m = new std::mutex();
    return *m;
}

ConfigDiskSteps& disk_steps() {
    static ConfigDiskSteps* steps = new ConfigDiskSteps();
    return *steps;
}

// The steps as set now; an empty member is the real call.
ConfigDiskSteps current_disk_steps() {
    std::lock_guard g(disk_steps_lock());
    ConfigDiskSteps steps = disk_steps();
    if (!steps.flush_file) steps.flush_file = [](int fd) { return ::fsync(fd); };
    if (!steps.replace)
        steps.replace = [](const std::string& from, const std::string& to) {
            return ::rename(from.c_str(), to.c_str());
        };
    if (!steps.flush_folder) steps.flush_folder = [](int fd) { return ::fsync(fd); };
    return steps;
}

std::runtime_error disk_error(const std::string& what, const std::string& path, int err) {
    return std::runtime_error(what + " " + path + " (" + std::strerror(err) + ")");
}

}  // namespace

void set_config_disk_steps_for_tests(ConfigDiskSteps steps) {
    std::lock_guard g(disk_steps_lock());
    disk_steps() = std::move(steps);
}

void Config::Root::write_file(const std::string& text) {
    const fs::path target(file);
    const fs::path folder = target.parent_path();
    create_private_folders(folder);
    const ConfigDiskSteps steps = current_disk_steps();

    // The file is the user's alone, whatever the umask.
    const mode_t mode = PRIVATE_FILE_MODE;

    std::random_device rd;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = (folder / (".config.json." + std::to_string(::getpid()) + "." +
                          std::to_string(rd()) + ".tmp"))
                   .string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        throw std::runtime_error(std::string("cannot create a temporary file in ") +
                                 folder.string() + " (" + std::strerror(errno) + ")");
    auto give_up = [&](const std::string& what, int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return disk_error(what, temp, err);
    };
    ::fchmod(fd, mode);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t put = ::write(fd, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw give_up("cannot write", errno);
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    // The content is on the disk before the name points at it: a power loss
    // after the rename must not leave an empty config.json.
    if (steps.flush_file(fd) != 0) throw give_up("cannot flush", errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) throw give_up("cannot write", errno);
    if (steps.replace(temp, file) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw disk_error("cannot replace", file, err);
    }
    // And the rename itself is on the disk once the save is reported done.
    // File systems that cannot flush a folder (EINVAL) keep it by other means.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw disk_error("cannot flush the folder", folder.string(), errno);
    const int flushed = steps.flush_folder(dir);
    const int err = errno;
    ::close(dir);
    if (flushed != 0 && err != EINVAL)
        throw disk_error("cannot flush the folder", folder.string(), err);
}

void Config::Root::remember_file(const std::string& text) {
    if (::stat(file.c_str(), &known_stat) == 0)
        known_text = text;
    else
        known_text.reset();
}

bool Config::Root::file_unchanged(const std::string& text) const {
    if (!known_text || *known_text != text) return false;
    struct stat now {};
    if (::stat(file.c_str(), &now) != 0) return false;
    return now.st_ino == known_stat.st_ino && now.st_dev == known_stat.st_dev &&
           now.st_size == known_stat.st_size && now.st_mtim.tv_sec == known_stat.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == known_stat.st_mtim.tv_nsec;
}

void Config::Root::sync_secrets_reporting() {
    if (!secrets_dirty) return;
    std::string secret_error;
    if (sync_secrets(secret_error)) {
        secrets_dirty = false;
        last_secret_error.clear();
    } else if (secret_error != last_secret_error) {
        // Reported once per kind of failure, not at every autosave.
        std::cout << "Error saving config: " << secret_error << std::endl;
        last_secret_error = secret_error;
    }
}

ojson Config::Root::file_content() {
    ojson out = ojson::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (is_secret_key(it.key())) {
            auto st = secrets.find(it.key());
            if (st == secrets.end() || !st->second.in_file) continue;
        }
        out[it.key()] = it.value();
    }
    return out;
}

void Config::Root::write_content(const ojson& content) {
    try {
        const std::string text = config_dump(content);
        if (file_unchanged(text)) return;
        write_file(text);
        remember_file(text);
    } catch (const std::exception& e) {
        std::cout << "Error saving config: " << e.what() << std::endl;
    }
}

void Config::Root::save_now() {
    std::lock_guard writing(write_lock);
    ojson content;
    {
        std::lock_guard guard(lock);
        sync_secrets_reporting();
        write_pending = false;  // this save takes every change made so far
        if (file_writes_blocked) return;
        content = file_content();
    }
    write_content(content);
}

void Config::Root::write_if_pending() {
    std::lock_guard writing(write_lock);
    ojson content;
    {
        std::lock_guard guard(lock);
        if (!write_pending) return;  // an explicit save took it meanwhile
        write_pending = false;
        content = file_content();
    }
    write_content(content);
}

// --- the writer thread ------------------------------------------------------------

namespace {

// One thread writes the autosaved changes of every store, one file at a time.
// A store waits in the queue at most once: changes made before its turn are
// written together, with the content the store has when the write begins.
// The first change of a burst (the defaults at start-up, the counters of
// several timelines after one refresh) lets it gather for a moment, so that
// the thread neither competes with the thread making the changes nor writes
// the file once per change.
//
// The thread sleeps on a timer that the first change arms for the end of the
// gathering time; the kernel wakes it then. The changing thread (often the
// GUI thread, or a refresh) only sets the timer: waking a sleeping thread
// costs it far more (tens of microseconds on a busy machine), and the writer
// had to sleep through the gathering time anyway. A flush sets the timer to
// expire at once.
constexpr auto kGatherTime = std::chrono::milliseconds(25);

struct Writer {
    std::mutex lock;
    std::condition_variable idle;
    std::deque<std::shared_ptr<Config::Root>> queue;
    bool busy = false;  // writing a batch: what is queued meanwhile goes with it
    pid_t pid = 0;      // the process whose thread this is
    int timer = -1;     // the thread's wake-up: a one-shot timerfd
    std::shared_ptr<Config::Root> current;  // the store being written

    // Under `lock`: the thread runs once `delay` has passed (at once for zero).
    void wake_after(std::chrono::nanoseconds delay) {
        itimerspec when{};
        const auto ns = std::max<long long>(1, delay.count());  // zero would disarm it
        when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        ::timerfd_settime(timer, 0, &when, nullptr);
    }
    // Without `lock`: sleeps until the timer expires.
    void sleep_until_woken() const {
        std::uint64_t expirations = 0;
        while (::read(timer, &expirations, sizeof expirations) < 0) {
            if (errno == EINTR) continue;
            // A timer that cannot be read: the queue is looked at after each
            // gathering time instead, never in a busy loop.
            std::this_thread::sleep_for(kGatherTime);
            return;
        }
    }
};

// The writer of this process. A child made by fork has none of its parent's
// threads, and the parent's mutex and condition variables may be in a state
// that only those threads could end: it starts no thread (a forked process
// should not), and writes on the calling thread what the parent's writer still
// had queued and every autosave of its own.
std::atomic<Writer*> g_writer{nullptr};

std::mutex& writer_start_lock() {
    static std::mutex* m = new std::mutex();
    return *m;
}

bool g_exit_flush_registered = false;  // under writer_start_lock

void flush_at_exit() { flush_config_writes(); }

// This process's id without asking the kernel at every autosave (glibc's
// getpid does): kept up to date in a child made by fork.
std::atomic<pid_t> g_process_id{0};

void note_forked_child() { g_process_id.store(::getpid(), std::memory_order_relaxed); }

pid_t this_process() {
    static const bool watched = [] {
        g_process_id.store(::getpid(), std::memory_order_relaxed);
        ::pthread_atfork(nullptr, nullptr, note_forked_child);
        return true;
    }();
    (void)watched;
    return g_process_id.load(std::memory_order_relaxed);
}

Writer* writer_of_this_process() {
    Writer* w = g_writer.load(std::memory_order_acquire);
    return w && w->pid == this_process() ? w : nullptr;
}

// What a writer inherited from the parent process still had queued (empty when
// its lock cannot be had: the parent's thread held it when the process forked).
std::deque<std::shared_ptr<Config::Root>> take_inherited_queue() {
    std::deque<std::shared_ptr<Config::Root>> taken;
    Writer* old = g_writer.load(std::memory_order_acquire);
    if (old && old->pid != this_process() && old->lock.try_lock()) {
        taken.swap(old->queue);
        old->lock.unlock();
    }
    return taken;
}

void writer_loop(Writer* w) {
    for (;;) {
        w->sleep_until_woken();
        std::unique_lock l(w->lock);
        // The stores queued meanwhile are written right after each other. An
        // expiry that finds nothing queued (a flush's, after the queue emptied)
        // changes nothing.
        while (!w->queue.empty()) {
            std::shared_ptr<Config::Root> root = std::move(w->queue.front());
            w->queue.pop_front();
            w->busy = true;
            w->current = root;
            l.unlock();
            try {
                root->write_if_pending();
            } catch (...) {
                // write_if_pending reports its own failures; nothing may end this thread.
            }
            root.reset();
            l.lock();
            w->current.reset();
        }
        w->busy = false;
        w->idle.notify_all();
    }
}

// The writer of this process, started at the first autosave; nothing when the
// system gives no timer (the autosaves are then written by the changing thread).
Writer* start_writer() {
    std::lock_guard g(writer_start_lock());
    if (Writer* w = writer_of_this_process()) return w;
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0) return nullptr;
    auto* w = new Writer();  // never freed: detached thread, and atexit needs it
    w->pid = this_process();
    w->timer = timer;
    g_writer.store(w, std::memory_order_release);
    std::thread(writer_loop, w).detach();
    if (!g_exit_flush_registered) {
        g_exit_flush_registered = true;
        std::atexit(flush_at_exit);
    }
    return w;
}

void write_here(const std::shared_ptr<Config::Root>& root) {
    try {
        root->write_if_pending();
    } catch (...) {
    }
}

// True in a child made by fork of a process that had a writer thread.
bool forked_from_a_writer() {
    Writer* w = g_writer.load(std::memory_order_acquire);
    return w && w->pid != this_process();
}

void enqueue_write(const std::shared_ptr<Config::Root>& root) {
    Writer* found = writer_of_this_process();
    if (!found && forked_from_a_writer()) {
        for (auto& queued : take_inherited_queue()) write_here(queued);
        write_here(root);
        return;
    }
    Writer* w = found ? found : start_writer();
    if (!w) {
        write_here(root);
        return;
    }
    std::lock_guard g(w->lock);
    const bool was_idle = w->queue.empty() && !w->busy;
    w->queue.push_back(root);
    if (was_idle) w->wake_after(kGatherTime);  // a busy writer finds it without a wake-up
}

}  // namespace

bool Config::Root::autosave_locked() {
    sync_secrets_reporting();
    if (file_writes_blocked || write_pending) return false;
    write_pending = true;
    return true;
}

void flush_config_writes() {
    Writer* w = writer_of_this_process();
    if (!w) {
        // No writer thread in this process (a forked child): what the parent
        // had queued is written here.
        for (auto& root : take_inherited_queue()) write_here(root);
        return;
    }
    std::unique_lock l(w->lock);
    if (w->queue.empty() && !w->busy) return;
    if (!w->busy) w->wake_after(std::chrono::nanoseconds(0));  // no gathering for a flush
    w->idle.wait(l, [w] { return w->queue.empty() && !w->busy; });
}

namespace {

// Waits for the queued writes when one of them is of `file` (a file name never
// changes once its store is open), so that opening one store does not wait for
// the writes of others.
void flush_config_writes_of(const std::string& file) {
    if (Writer* w = writer_of_this_process()) {
        std::lock_guard g(w->lock);
        const bool queued = (w->current && w->current->file == file) ||
                            std::any_of(w->queue.begin(), w->queue.end(),
                                        [&file](const auto& root) { return root->file == file; });
        if (!queued) return;
    }
    flush_config_writes();
}

}  // namespace

// --- the save at exit -----------------------------------------------------------

namespace {

struct ExitRegistry {
    std::mutex lock;
    std::vector<std::weak_ptr<Config::Root>> roots;
    bool handler_registered = false;
};

ExitRegistry& exit_registry() {
    static ExitRegistry* r = new ExitRegistry();  // still there when atexit runs
    return *r;
}

void save_all_at_exit() { save_all_configs(); }

void register_for_exit(const std::shared_ptr<Config::Root>& root) {
    ExitRegistry& r = exit_registry();
    std::lock_guard guard(r.lock);
    std::erase_if(r.roots, [](const auto& w) { return w.expired(); });
    r.roots.push_back(root);
    if (!r.handler_registered) {
        r.handler_registered = true;
        std::atexit(save_all_at_exit);
    }
}

}  // namespace

void save_all_configs() {
    flush_config_writes();
    std::vector<std::shared_ptr<Config::Root>> roots;
    {
        ExitRegistry& r = exit_registry();
        std::lock_guard guard(r.lock);
        for (auto it = r.roots.rbegin(); it != r.roots.rend(); ++it)
            if (auto root = it->lock()) roots.push_back(std::move(root));
    }
    for (const auto& root : roots) root->save_now();
}

// --- Config -------------------------------------------------------------------------

std::shared_ptr<Config> Config::open(const std::string& name, bool autosave, bool save_on_exit) {
    auto root = std::make_shared<Root>();
    root->name = name;
    root->autosave = autosave;
    const std::optional<std::string> portable = portable_path();
    const std::string home = get_config_home();
    const fs::path folder = absolute_normal(store_folder_for(name, portable, home));
    const fs::path config_folder =
        absolute_normal(portable ? fs::path(*portable) : fs::path(home) / APP_NAME);
    root->file = (folder / "config.json").string();
    root->secret_dir = config_folder.string();
    std::string rel = folder.lexically_relative(config_folder).string();
    root->secret_folder = rel == "." ? std::string() : rel;

    // A store of the same file may still have a write queued: the file is read
    // as that store leaves it.
    flush_config_writes_of(root->file);
    root->load(autosave || save_on_exit);

    std::shared_ptr<Config> c(new Config());
    c->name_ = name;
    c->autosave_ = autosave;
    c->user_config_home_ = home;
    c->root_ = root;
    if (save_on_exit) register_for_exit(root);
    return c;
}

Config::~Config() = default;

std::shared_ptr<Config> Config::view(std::vector<std::string> path, bool live) const {
    std::shared_ptr<Config> c(new Config());
    c->name_ = name_;
    c->autosave_ = autosave_;
    c->user_config_home_ = user_config_home_;
    c->root_ = root_;
    c->path_ = std::move(path);
    c->live_ = live;
    return c;
}

std::string Config::file_path() const { return root_->file; }

namespace {

// The map this store stands for; nothing when it was replaced or removed since.
const ojson* find_node(const ojson& map, const std::vector<std::string>& path) {
    const ojson* node = &map;
    for (const std::string& k : path) {
        auto it = node->find(k);
        if (it == node->end() || !it->is_object()) return nullptr;
        node = &*it;
    }
    return node;
}

ojson& node_or_throw(ojson& map, const std::vector<std::string>& path) {
    const ojson* node = find_node(map, path);
    if (!node) throw std::out_of_range("this child store is no longer part of its parent");
    return const_cast<ojson&>(*node);
}

}  // namespace

ojson Config::get(const std::string& key, const ojson& def) const {
    std::lock_guard guard(root_->lock);
    const ojson* node = find_node(root_->map, path_);
    if (!node) return def;
    auto it = node->find(key);
    return it == node->end() ? def : *it;
}

ojson Config::at(const std::string& key) const {
    std::lock_guard guard(root_->lock);
    const ojson* node = find_node(root_->map, path_);
    if (node) {
        auto it = node->find(key);
        if (it != node->end()) return *it;
    }
    throw std::out_of_range("no preference named \"" + key + "\"");
}

bool Config::contains(const std::string& key) const {
    std::lock_guard guard(root_->lock);
    const ojson* node = find_node(root_->map, path_);
    return node && node->contains(key);
}

std::vector<std::string> Config::keys() const {
    std::lock_guard guard(root_->lock);
    std::vector<std::string> out;
    if (const ojson* node = find_node(root_->map, path_))
        for (auto it = node->begin(); it != node->end(); ++it) out.push_back(it.key());
    return out;
}

std::size_t Config::size() const {
    std::lock_guard guard(root_->lock);
    const ojson* node = find_node(root_->map, path_);
    return node ? node->size() : 0;
}

ojson Config::snapshot() const {
    std::lock_guard guard(root_->lock);
    const ojson* node = find_node(root_->map, path_);
    return node ? *node : ojson::object();
}

void Config::set(const std::string& key, ojson value) {
    bool hand_over = false;
    {
        std::lock_guard guard(root_->lock);
        ojson& node = node_or_throw(root_->map, path_);
        if (path_.empty()) {
            if (value.is_object())
                root_->assigned_maps.insert(key);
            else
                root_->assigned_maps.erase(key);
            if (is_secret_key(key)) {
                root_->secrets[key].removed = false;
                root_->secrets_dirty = true;
            }
        }
        node[key] = std::move(value);  // an existing key keeps its place
        if (autosave_ && live_) hand_over = root_->autosave_locked();
    }
    if (hand_over) enqueue_write(root_);
}

void Config::remove(const std::string& key) {
    bool hand_over = false;
    {
        std::lock_guard guard(root_->lock);
        ojson& node = node_or_throw(root_->map, path_);
        auto it = node.find(key);
        if (it == node.end()) throw std::out_of_range("no preference named \"" + key + "\"");
        node.erase(it);
        if (path_.empty()) {
            root_->assigned_maps.erase(key);
            if (is_secret_key(key)) {
                auto& st = root_->secrets[key];
                st.removed = true;
                st.in_file = false;
                root_->secrets_dirty = true;
            }
        }
        if (autosave_ && live_) hand_over = root_->autosave_locked();
    }
    if (hand_over) enqueue_write(root_);
}

std::shared_ptr<Config> Config::child(const std::string& key) {
    std::lock_guard guard(root_->lock);
    const ojson* node = find_node(root_->map, path_);
    if (!node || !node->contains(key) || !(*node)[key].is_object())
        throw std::out_of_range("no map named \"" + key + "\"");
    // Below an assigned map every map is part of that child store.
    bool live = live_ && (!path_.empty() || root_->assigned_maps.count(key) > 0);
    std::vector<std::string> path = path_;
    path.push_back(key);
    return view(std::move(path), live);
}

void Config::save() { root_->save_now(); }

bool Config::get_bool(const std::string& key, bool def) const {
    ojson v = get(key);
    return v.is_boolean() ? v.get<bool>() : def;
}

long long Config::get_int(const std::string& key, long long def) const {
    ojson v = get(key);
    if (v.is_number_unsigned()) {
        auto u = v.get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? def
                   : static_cast<long long>(u);
    }
    return v.is_number_integer() ? v.get<long long>() : def;
}

double Config::get_double(const std::string& key, double def) const {
    ojson v = get(key);
    return v.is_number() ? v.get<double>() : def;
}

std::string Config::get_string(const std::string& key, const std::string& def) const {
    ojson v = get(key);
    return v.is_string() ? v.get<std::string>() : def;
}

// --- credential entries of a folder ---------------------------------------------

namespace {

SecretKey folder_key(const std::string& folder, const std::string& key) {
    std::string rel = fs::path(folder).lexically_normal().string();
    if (rel == ".") rel.clear();
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    return {absolute_normal(get_config_folder()).string(), rel, key};
}

}  // namespace

void delete_secrets(const std::string& folder) {
    try {
        auto store = secret_store();
        for (const std::string& key : secret_key_names()) store->remove(folder_key(folder, key));
    } catch (const std::exception& e) {
        std::cout << "Error deleting secrets of " << folder << ": " << e.what() << std::endl;
    }
}

void move_secrets(const std::string& old_folder, const std::string& new_folder) {
    try {
        auto store = secret_store();
        for (const std::string& key : secret_key_names()) {
            SecretKey from = folder_key(old_folder, key), to = folder_key(new_folder, key);
            if (auto value = store->get(from)) {
                store->set(to, *value);
                store->remove(from);
            } else {
                store->remove(to);  // the new folder ends up as the old one was
            }
        }
    } catch (const std::exception& e) {
        std::cout << "Error moving secrets of " << old_folder << " to " << new_folder << ": "
                  << e.what() << std::endl;
    }
}

}  // namespace vantry
