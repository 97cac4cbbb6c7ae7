#include "sound.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "application.h"
#include "config.h"
#include "core/paths.h"
#include "core/url_text.h"
#include "logging_config.h"
#include "mastodon_api.h"
#include "models/status.h"
#include "os/folder_watch.h"
#include "os/sdl_audio.h"

namespace fs = std::filesystem;

namespace vantry {

namespace {
std::mutex g_lock;
std::shared_ptr<AudioOutput> g_output;
std::function<void()> g_reopened_hook;

const std::map<std::string, std::string> kSoundFallbacks = {{"send_post", "send_tweet"}};
}  // namespace

void set_audio_output(std::shared_ptr<AudioOutput> output) {
    std::lock_guard g(g_lock);
    g_output = std::move(output);
}

std::shared_ptr<AudioOutput> audio_output() {
    std::lock_guard g(g_lock);
    return g_output;
}

void set_audio_output_reopened_hook(std::function<void()> hook) {
    std::lock_guard g(g_lock);
    g_reopened_hook = std::move(hook);
}

bool is_safe_sound_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

namespace {

// The folders that hold the `sounds` folders, in the order they are searched:
// the configuration folder, the working folder ("", paths relative to it) and
// the program's folder.
std::vector<std::string> sound_roots(const std::string& confpath) {
    std::vector<std::string> roots;
    if (!confpath.empty()) roots.push_back(confpath + "/");
    roots.push_back("");
    roots.push_back(executable_dir() + "/");
    return roots;
}

// The packs a cue is looked for in: the account's (an unsafe name still gets
// the cues of "default"), then "default".
std::vector<std::string> searched_packs(const std::string& pack) {
    if (is_safe_sound_name(pack) && pack != "default") return {pack, "default"};
    return {"default"};
}

std::optional<std::string> search_cue(const std::string& confpath, const std::string& pack,
                                      const std::string& name) {
    const std::string file = name + ".ogg";
    const auto roots = sound_roots(confpath);
    std::error_code ec;
    for (const std::string& p : searched_packs(pack))
        for (const std::string& root : roots) {
            std::string candidate = root + "sounds/" + p + "/" + file;
            if (fs::is_regular_file(candidate, ec)) return candidate;
        }
    return std::nullopt;
}

// Cue files as found before, kept while the folders they were looked for in
// stay as they were. A cue sounds at every refresh that brings posts, and
// looking in its six places costs up to six file system calls each time, each
// dear on a processor whose caches the refresh has just filled.
//
// Watched, for each folder that holds a `sounds` folder: that folder (only
// its entry `sounds` counts), `sounds` and the two pack folders in it, and the
// file found (a link whose target goes). A thread of its own waits for the
// change notices, and any notice forgets every answer, so a pack added,
// removed, renamed or changed on disk is heard from the cue after its notice
// (within moments of the change), and a cue itself makes no system call. The
// working folder is the program's for its whole run (nothing in it changes
// the folder). When a folder that holds `sounds` is missing, or the system
// gives no notices, every cue is looked for on disk.
struct CueFiles {
    std::mutex lock;
    std::unique_ptr<FolderWatch> watch;
    std::set<std::string> watched;                            // confpath NUL pack
    std::map<std::string, std::optional<std::string>> found;  // confpath NUL pack NUL name
};

// Forgets every answer whenever a notice arrives.
void watch_for_changes(CueFiles& c) {
    for (;;) {
        if (!c.watch->wait(-1)) continue;
        std::lock_guard g(c.lock);
        if (c.watch->changed()) {
            c.watched.clear();  // a folder made anew needs a watch of its own
            c.found.clear();
        }
    }
}

CueFiles& cue_files() {
    // Kept to the end of the process: cues may sound while it ends, and the
    // thread that waits for notices uses it for ever.
    static CueFiles* files = [] {
        auto* c = new CueFiles();
        c->watch = std::make_unique<FolderWatch>();
        if (c->watch->usable()) std::thread([c] { watch_for_changes(*c); }).detach();
        return c;
    }();
    return *files;
}

bool watch_pack_folders(FolderWatch& watch, const std::string& confpath, const std::string& pack) {
    using Added = FolderWatch::Added;
    for (const std::string& root : sound_roots(confpath)) {
        if (watch.add(root.empty() ? "." : root, "sounds") != Added::watched) return false;
        const Added sounds = watch.add(root + "sounds");
        if (sounds == Added::failed) return false;
        if (sounds == Added::missing) continue;  // its making is an entry of the root
        for (const std::string& p : searched_packs(pack))
            if (watch.add(root + "sounds/" + p) == Added::failed) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> find_sound_path(const std::string& confpath, const std::string& pack,
                                           const std::string& name) {
    if (!is_safe_sound_name(name)) return std::nullopt;
    CueFiles& c = cue_files();
    std::lock_guard g(c.lock);
    if (!c.watch->usable()) return search_cue(confpath, pack, name);
    std::string key = confpath + '\0' + pack;
    bool kept = c.watched.count(key) > 0;
    if (!kept && watch_pack_folders(*c.watch, confpath, pack)) {
        c.watched.insert(key);
        kept = true;
    }
    key += '\0' + name;
    if (auto it = c.found.find(key); it != c.found.end()) return it->second;
    // The watches are in place before the search: a change made meanwhile
    // forgets this answer when its notice arrives.
    auto path = search_cue(confpath, pack, name);
    if (kept && path) kept = c.watch->add(*path) == FolderWatch::Added::watched;
    if (kept) c.found.emplace(std::move(key), path);
    return path;
}

void forget_cue_files() {
    CueFiles& c = cue_files();
    std::lock_guard g(c.lock);
    c.watch->clear();  // its watches of the old working folder go
    c.watched.clear();
    c.found.clear();
}

void play_cue(const std::string& confpath, const std::string& pack, const std::string& name,
              double pan, double volume, bool wait) {
    auto out = audio_output();
    if (!out) return;
    auto path = find_sound_path(confpath, pack, name);
    if (!path) {
        auto fb = kSoundFallbacks.find(name);
        if (fb != kSoundFallbacks.end()) path = find_sound_path(confpath, pack, fb->second);
    }
    if (!path) return;
    double seconds = 0;
    try {
        seconds = out->play_file(*path, pan, volume);
    } catch (...) {
        // A cue that cannot play is silence.
        return;
    }
    // A waiting caller returns when the cue has sounded.
    if (wait && std::isfinite(seconds) && seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void play(const mastodon* account, const std::string& name, const std::string& pack, bool wait) {
    if (!account || !account->prefs) return;
    if (!audio_output()) return;
    // Read at every cue, so a change is heard from the next cue on.
    play_cue(account->app ? account->app->confpath : std::string(),
             pack.empty() ? account->prefs->get_string("soundpack", "default") : pack, name,
             account->prefs->get_double("soundpan", 0.0),
             account->prefs->get_double("soundpack_volume", 1.0), wait);
}

void init_audio_output(int device_index) {
    std::shared_ptr<AudioOutput> out;
    std::function<void()> hook;
    {
        std::lock_guard g(g_lock);
        if (!g_output) g_output = std::make_shared<SdlAudio>();
        out = g_output;
        hook = g_reopened_hook;
    }
    try {
        out->open(device_index);
    } catch (...) {
        if (hook) hook();
        throw;
    }
    if (hook) hook();
}

std::vector<std::pair<int, std::string>> get_output_devices() {
    auto out = audio_output();
    std::vector<std::pair<int, std::string>> list;
    try {
        if (out) list = out->devices();
    } catch (const std::exception& e) {
        get_logger().warning(std::string("Could not enumerate audio devices: ") + e.what());
    }
    if (list.empty()) list.push_back({1, "Default audio device"});
    return list;
}

}  // namespace vantry

namespace vantry {

std::optional<std::string> get_media_type_for_earcon(const UniversalStatus& status) {
    bool media = false;
    for (const auto& attachment : status.media_attachments) {
        std::string type = attachment.type;
        if (type.empty() && attachment._platform_data.is_object()) {
            auto it = attachment._platform_data.find("type");
            if (it != attachment._platform_data.end() && it->is_string())
                type = it->get<std::string>();
        }
        type = ascii_lower(type);
        if (type == "image") return "image";
        if (type == "video" || type == "gifv" || type == "audio") media = true;
    }
    if (media) return "media";
    return std::nullopt;
}

}  // namespace vantry
