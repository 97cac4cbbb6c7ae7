/*
 * Runs one current stream: picks a playable address out of a post, resolves video-site pages
 * through yt-dlp, opens the result in the engine and publishes it for player(). g_lock guards the
 * player, its type, the engine and the hooks, and is held just to copy or swap them. Stream calls
 * and hooks run outside it, since a hook that called player() or stop() would deadlock on this
 * non-recursive mutex. Worker threads are detached and counted under a lock of their own, so that
 * shutdown can wait for them. An engine must be set before a stream can start.
 */
#include "media/media_playback.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>

#include "application.h"
#include "config.h"
#include "core/paths.h"
#include "core/url_text.h"
#include "models/status.h"
#include "os/process.h"
#include "os/vlc_engine.h"
#include "render/application_render.h"
#include "sound.h"
#include "speak.h"

namespace fs = std::filesystem;

namespace vantry {

namespace {

// player, player_type and the engine (which owns the libVLC instance).
std::mutex g_lock;
// Statics are destroyed in reverse order of declaration, so at exit the reference to the player is
// dropped before the one to its engine.
std::shared_ptr<MediaEngine> g_engine;
std::shared_ptr<MediaPlayer> g_player;
PlayerType g_type = PlayerType::none;
AudioPlayerHooks g_hooks;
// True for the whole of play_url; a second call in that time is refused, not queued.
std::atomic<bool> g_play_in_progress{false};

std::mutex g_workers_lock;
std::condition_variable g_workers_done;
int g_workers = 0;

constexpr const char* kYtdlpName = "yt-dlp";

// Host names of video sites whose links go through yt-dlp.
const char* const kYtdlpTriggers[] = {"youtube.com", "youtu.be",   "twitter.com",
                                      "x.com",       "tiktok.com", "twitch.tv"};

// The first `n` characters of UTF-8 text (never a part of a character).
std::string first_chars(const std::string& s, std::size_t n) {
    std::size_t count = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
        // Tested after the continuation check, so the last character keeps all its bytes. With n =
        // 1 and the bytes C3 A9 78, A9 is skipped and the loop stops at 78 with i = 2, which keeps
        // both bytes of the first character.
        if (count == n) break;
        ++count;
    }
    return s.substr(0, i);
}

// Compiled once, at the first call; initialization of a local static is thread-safe, so workers
// may share the list. The patterns are case-sensitive and written in lower case, so callers must
// pass lower-cased text.
const std::vector<std::regex>& media_patterns() {
    static const std::vector<std::regex> patterns = [] {
        const char* const sources[] = {
            R"(^https://sndup\.net/[a-z0-9]+/[ad]$)",
            R"(^https?://\S+\.(mp3|m4a|ogg|opus|flac|wav|aac|mp4|webm|mov|avi)(\?\S*)?$)",
            R"(^https?://[^\s:]+:\d+(/\S*)?$)",
            R"(^https?://twitter\.com/.+/status/.+/video/.+)",
            R"(^https?://twitch\.tv/.+)",
            R"(^https?://vm\.tiktok\.com/.+)",
            R"(^https?://soundcloud\.com/.+)",
            R"(^https?://t\.co/.+)",
            // The video-site pattern, tried last.
            R"(^https?://(www\.)?(youtube\.com|youtu\.be)/.+)",
        };
        std::vector<std::regex> list;
        for (const char* s : sources) list.emplace_back(s, std::regex::ECMAScript);
        return list;
    }();
    return patterns;
}

double media_volume() {
    auto& app = get_app();
    return app.prefs ? app.prefs->get_double("media_volume", 1.0) : 1.0;
}

std::string pref_string(const char* key) {
    auto& app = get_app();
    return app.prefs ? app.prefs->get_string(key, "") : std::string();
}

bool is_file(const fs::path& p) {
    // The error_code overload makes an unreadable path count as no file instead of throwing.
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

}  // namespace

std::shared_ptr<MediaPlayer> player() {
    std::lock_guard g(g_lock);
    // The copy keeps the object alive but not the stream: stop() may release it at any moment
    // after this returns.
    return g_player;
}

PlayerType player_type() {
    std::lock_guard g(g_lock);
    return g_type;
}

void init_media_playback(std::vector<std::string> extra_vlc_options) {
    set_media_engine(VlcEngine::load(executable_dir(), std::move(extra_vlc_options)));
}

void set_media_engine(std::shared_ptr<MediaEngine> engine) {
    // The old stream ends before its engine is replaced. stop() takes g_lock itself, so it has to
    // run before the lock below.
    stop();
    {
        std::lock_guard g(g_lock);
        g_engine = std::move(engine);
    }
    // A new output device needs a new instance: the next stream makes one.
    set_audio_output_reopened_hook([] {
        // Looks the engine up when the hook runs, so an engine set later is the one that gets
        // released.
        if (auto e = media_engine()) e->release_instance();
    });
}

std::shared_ptr<MediaEngine> media_engine() {
    std::lock_guard g(g_lock);
    return g_engine;
}

bool vlc_available() {
    auto engine = media_engine();
    return engine && engine->available();
}

void set_audio_player_hooks(AudioPlayerHooks hooks) {
    std::lock_guard g(g_lock);
    g_hooks = std::move(hooks);
}

int volume_percent(double volume) {
    if (!std::isfinite(volume)) volume = 1.0;
    // Rounds rather than truncates: 0.29 * 100.0 is 28.999999999999996, which a plain cast would
    // turn into 28.
    return static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 100.0));
}

bool is_web_address(const std::string& url) {
    const std::string l = ascii_lower(url.substr(0, 8));
    if (l.rfind("https://", 0) == 0) return url.size() > 8;
    if (l.rfind("http://", 0) == 0) return url.size() > 7;
    return false;
}

void play_url(const std::string& url) {
    // exchange tests and sets the flag in one step, so of two simultaneous calls just one goes on.
    if (g_play_in_progress.exchange(true)) {
        speak("Already loading audio");
        return;
    }
    // Created after the test above, so a refused call does not clear the flag of the running one.
    // The destructor clears it on every return and on an exception.
    struct Done {
        ~Done() { g_play_in_progress = false; }
    } done;

    // Comes before the address check, so a refused address still ends the old stream.
    stop();
    // Anything but a web address could name a local file or an option.
    if (!is_web_address(url)) {
        speak("Could not play audio: not an http or https address");
        return;
    }
    auto engine = media_engine();
    std::string reason = "libVLC is not available";
    if (engine && engine->available()) {
        std::shared_ptr<MediaPlayer> p;
        try {
            // The instance may have been released since the last stream, so it is ensured before
            // open. The volume is set before play, so the stream does not start at another level.
            engine->ensure_instance();
            const std::string stream = _extract_stream_url(url);
            p = engine->open(stream);
            p->set_volume(volume_percent(media_volume()));
            p->play();
        } catch (const std::exception& e) {
            reason = e.what();
            // p is still null when the instance, the extraction or the opening failed; then there
            // is nothing to release.
            if (p) {
                try {
                    p->release();
                } catch (...) {
                }
            }
            p.reset();
        }
        if (p) {
            std::function<void()> auto_show;
            {
                // Published once play() has returned, so player() does not hand out a stream that
                // failed to start. The hook is copied here and called after the lock is dropped.
                std::lock_guard g(g_lock);
                g_player = p;
                g_type = PlayerType::vlc;
                auto_show = g_hooks.auto_show;
            }
            // A window that fails to open does not stop the stream.
            try {
                if (auto_show) auto_show();
            } catch (...) {
            }
            return;
        }
    }
    // This system has no second engine to fall back on.
    speak("Could not play audio: " + reason);
}

void stop() {
    std::shared_ptr<MediaPlayer> p;
    std::function<void()> close;
    {
        std::lock_guard g(g_lock);
        // Taken out of the globals under the lock, so of two simultaneous calls just one gets the
        // player and releases it; the other finds null and returns without calling the close hook.
        p = std::move(g_player);
        g_player = nullptr;
        g_type = PlayerType::none;
        close = g_hooks.close;
    }
    if (!p) return;
    try {
        p->stop();
    } catch (...) {
    }
    // Each step has its own try, so a failing stop() skips neither the release nor the closing of
    // the window.
    try {
        p->release();
    } catch (...) {
    }
    try {
        if (close) close();
    } catch (...) {
    }
}

std::vector<std::string> get_media_urls(const std::vector<std::string>& urls) {
    std::vector<std::string> found;
    for (const auto& url : urls) {
        const std::string l = ascii_lower(url);
        for (const auto& re : media_patterns()) {
            // Matches the lower-cased copy but returns the original, since paths and video ids can
            // depend on case. The break adds an address once even if several patterns fit; repeats
            // in the input stay.
            if (std::regex_search(l, re)) {
                found.push_back(url);
                break;
            }
        }
    }
    return found;
}

std::optional<std::string> media_url_of(const UniversalStatus& post) {
    const UniversalStatus& p = post.reblog ? *post.reblog : post;
    for (const auto& m : p.media_attachments) {
        std::string type = m.type;
        // When the typed field is empty, the type is taken from the platform's raw data, provided
        // it is a string there.
        if (type.empty() && m._platform_data.is_object()) {
            auto it = m._platform_data.find("type");
            if (it != m._platform_data.end() && it->is_string()) type = it->get<std::string>();
        }
        type = ascii_lower(type);
        if ((type == "audio" || type == "video" || type == "gifv") && !m.url.empty()) return m.url;
    }
    auto links = get_media_urls(find_urls_in_status(p));
    if (!links.empty()) return links.front();
    return std::nullopt;
}

void play_media_url(const std::optional<std::string>& url) {
    if (auto p = player()) {
        bool playing = false;
        try {
            playing = p->is_playing();
        } catch (...) {
        }
        // A stream that is paused, ended or cannot answer is not resumed: it is dropped below and
        // the new address, if there is one, is played instead.
        if (playing) {
            speak("Stopped");
            stop();
            return;
        }
        stop();
    }
    if (!url) {
        speak("No audio.");
        return;
    }
    speak("Playing audio...");
    play_url(*url);
}

void play_external(const UniversalStatus& post) { play_media_url(media_url_of(post)); }

void start_media_worker(std::function<void()> work) {
    {
        std::lock_guard g(g_workers_lock);
        // Counted before the thread exists, so a wait that begins right after this call cannot see
        // 0 while the work is still pending.
        ++g_workers;
    }
    auto finished = [] {
        {
            std::lock_guard g(g_workers_lock);
            --g_workers;
        }
        g_workers_done.notify_all();
    };
    try {
        std::thread([work = std::move(work), finished] {
            // An exception that left the thread function would end the whole program, so all are
            // caught and reported here. finished() comes after the report, so a waiting exit
            // covers that too.
            try {
                work();
            } catch (const std::exception& e) {
                get_app().handle_error(e, "play media");
            } catch (...) {
                get_app().handle_error(std::current_exception(), "play media");
            }
            finished();
        }).detach();
    } catch (...) {
        // No thread was started, so the count is taken back; otherwise every later wait would run
        // to its limit.
        finished();
        throw;
    }
}

bool wait_for_media_workers(std::chrono::milliseconds limit) {
    std::unique_lock l(g_workers_lock);
    // The predicate ignores spurious wake-ups and is checked once more at the limit. After a false
    // result the workers are still running.
    return g_workers_done.wait_for(l, limit, [] { return g_workers == 0; });
}

std::optional<std::string> _find_ytdlp_executable() {
    // Looked for at every extraction, so a path chosen or a program downloaded counts at once.
    if (const std::string chosen = pref_string("ytdlp_path"); is_file(chosen)) return chosen;
    const std::string confpath = get_app().confpath;
    if (!confpath.empty() && is_file(fs::path(confpath) / kYtdlpName))
        return (fs::path(confpath) / kYtdlpName).string();
    if (const std::string dir = executable_dir();
        !dir.empty() && is_file(fs::path(dir) / kYtdlpName))
        return (fs::path(dir) / kYtdlpName).string();
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    // All of PATH is searched for the first name before the second is tried.
    for (const char* name : {"yt-dlp", "yt-dlp.exe"}) {
        std::string rest = path;
        std::size_t start = 0;
        // start may equal the size after a trailing colon: "/a:" leads to start 3 of size 3, which
        // yields an empty entry. Empty entries are skipped, not taken as the current folder.
        while (start <= rest.size()) {
            const std::size_t end = rest.find(':', start);
            const std::string dir =
                rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty()) {
                const fs::path candidate = fs::path(dir) / name;
                // Candidates from PATH must also be executable; the earlier places need just a
                // regular file.
                if (is_file(candidate) && access(candidate.c_str(), X_OK) == 0)
                    return candidate.string();
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::vector<std::string> ytdlp_arguments(const std::string& program, const std::string& url,
                                         const std::string& cookies_file) {
    // -g prints the stream address instead of downloading. The quiet options keep the error
    // output, which may be spoken, down to real errors.
    std::vector<std::string> args = {program,         "-f", "bestaudio/best", "-g", "--no-playlist",
                                     "--no-warnings", "-q"};
    // A cookies file that does not exist is left out, and the extraction goes on without it.
    if (is_file(cookies_file)) {
        args.push_back("--cookies");
        args.push_back(cookies_file);
    }
    // After "--" an address that starts with "-" is never read as an option.
    args.push_back("--");
    args.push_back(url);
    return args;
}

std::vector<std::string> ytdlp_environment(std::vector<std::string> env,
                                           const std::string& deno_path) {
    if (deno_path.empty()) return env;
    std::error_code ec;
    fs::path folder;
    if (fs::is_directory(deno_path, ec))
        folder = deno_path;
    else if (fs::is_regular_file(deno_path, ec))
        folder = fs::path(deno_path).parent_path();
    // A path that is neither a folder nor a file leaves the environment as it was.
    if (folder.empty() || !fs::is_directory(folder, ec)) return env;

    // An entry "NAME=..." counts as set, even with an empty value.
    auto find = [&env](const std::string& name) {
        const std::string prefix = name + "=";
        return std::find_if(env.begin(), env.end(), [&prefix](const std::string& e) {
            return e.compare(0, prefix.size(), prefix) == 0;
        });
    };
    const std::string dir = folder.string();
    // The Deno folder goes first, so its programs win: /opt/deno and PATH=/usr/bin give
    // PATH=/opt/deno:/usr/bin. With an empty old value no colon is added, since an empty entry
    // would mean the current folder.
    if (auto it = find("PATH"); it != env.end()) {
        const std::string old = it->substr(5);
        *it = "PATH=" + dir + (old.empty() ? "" : ":" + old);
    } else {
        env.push_back("PATH=" + dir);
    }
    // Values already set are kept. Each name is looked up anew because push_back can invalidate
    // earlier iterators.
    if (find("DENO_DIR") == env.end()) env.push_back("DENO_DIR=" + (folder / ".deno").string());
    if (find("DENO_INSTALL_ROOT") == env.end()) env.push_back("DENO_INSTALL_ROOT=" + dir);
    return env;
}

std::string _extract_stream_url(const std::string& url, std::chrono::milliseconds timeout) {
    if (!is_web_address(url)) return url;
    const std::string l = ascii_lower(url);
    const bool video_site = std::any_of(std::begin(kYtdlpTriggers), std::end(kYtdlpTriggers),
                                        [&l](const char* host) { return l.find(host) != l.npos; });
    if (!video_site) return url;
    const auto program = _find_ytdlp_executable();
    // Without yt-dlp the page address itself goes to the engine.
    if (!program) return url;
    speak("Extracting audio...");
    try {
        const auto result = run_process(
            ytdlp_arguments(*program, url, pref_string("ytdlp_cookies")),
            ytdlp_environment(current_environment(), pref_string("deno_path")), timeout);
        if (result.timed_out) {
            speak("Timed out extracting stream URL (yt-dlp took too long)");
            return url;
        }
        if (result.exit_code == 0 && !is_blank(result.out)) {
            // Several lines may be printed, and the first is used. Without a newline find gives
            // npos, and substr then takes the whole output.
            const std::string line = trim(result.out.substr(0, result.out.find('\n')));
            // What yt-dlp prints goes to libVLC: only a web address is taken.
            if (is_web_address(line)) return line;
        }
        // Reached after a failed exit, and also after a successful one whose output held no usable
        // address. The cut at 100 characters keeps the speech short.
        if (!is_blank(result.err)) speak("yt-dlp error: " + first_chars(trim(result.err), 100));
    } catch (const std::exception& e) {
        speak(std::string("Could not extract stream URL: ") + e.what());
    }
    return url;
}

}  // namespace vantry
