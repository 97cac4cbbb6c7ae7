#include "sound.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "application.h"
#include "config.h"
#include "core/paths.h"
#include "core/url_text.h"
#include "logging_config.h"
#include "mastodon_api.h"
#include "models/status.h"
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

std::optional<std::string> find_sound_path(const std::string& confpath, const std::string& pack,
                                           const std::string& name) {
    if (!is_safe_sound_name(name)) return std::nullopt;
    const std::string file = name + ".ogg";
    const std::string resources = executable_dir();
    std::vector<std::string> candidates;
    // An unsafe pack name still gets the cues of "default".
    if (is_safe_sound_name(pack)) {
        if (!confpath.empty()) candidates.push_back(confpath + "/sounds/" + pack + "/" + file);
        candidates.push_back("sounds/" + pack + "/" + file);
        candidates.push_back(resources + "/sounds/" + pack + "/" + file);
    }
    if (!confpath.empty()) candidates.push_back(confpath + "/sounds/default/" + file);
    candidates.push_back("sounds/default/" + file);
    candidates.push_back(resources + "/sounds/default/" + file);
    std::error_code ec;
    for (const auto& c : candidates)
        if (fs::is_regular_file(c, ec)) return c;
    return std::nullopt;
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
