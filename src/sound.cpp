#include "sound.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "config.h"
#include "application.h"
#include "mastodon_api.h"
#include "paths.h"

namespace fs = std::filesystem;

namespace vantry {

namespace {
std::mutex g_lock;
std::shared_ptr<AudioOutput> g_output;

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

std::optional<std::string> find_sound_path(const std::string& confpath, const std::string& pack,
                                           const std::string& name) {
    const std::string resources = executable_dir();
    const std::string file = name + ".ogg";
    const std::vector<std::string> candidates = {
        confpath + "/sounds/" + pack + "/" + file,   "sounds/" + pack + "/" + file,
        resources + "/sounds/" + pack + "/" + file,  confpath + "/sounds/default/" + file,
        "sounds/default/" + file,                    resources + "/sounds/default/" + file,
    };
    std::error_code ec;
    for (const auto& c : candidates)
        if (fs::is_regular_file(c, ec)) return c;
    return std::nullopt;
}

void play(const mastodon* account, const std::string& name) {
    if (!account || !account->prefs) return;
    auto out = audio_output();
    if (!out) return;
    const std::string confpath = account->app ? account->app->confpath : std::string();
    const std::string pack = account->prefs->get_string("soundpack", "default");
    auto path = find_sound_path(confpath, pack, name);
    if (!path) {
        auto fb = kSoundFallbacks.find(name);
        if (fb != kSoundFallbacks.end()) path = find_sound_path(confpath, pack, fb->second);
    }
    if (!path) return;
    try {
        out->play_file(*path, account->prefs->get_double("soundpan", 0.0),
                       account->prefs->get_double("soundpack_volume", 1.0));
    } catch (...) {
        // A cue that cannot play is silence.
    }
}

void init_audio_output(int device_index) {
    auto out = audio_output();
    if (out) out->open(device_index);
}

std::vector<std::pair<int, std::string>> get_output_devices() {
    auto out = audio_output();
    std::vector<std::pair<int, std::string>> list;
    try {
        if (out) list = out->devices();
    } catch (...) {
    }
    if (list.empty()) list.push_back({1, "Default audio device"});
    return list;
}

}  // namespace vantry
