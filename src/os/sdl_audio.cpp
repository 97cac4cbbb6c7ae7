#include "os/sdl_audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/url_text.h"
#include "logging_config.h"

namespace vantry {

namespace {
constexpr int kFirstChannels = 16;

// SDL's audio start-up brings up its event system, which would take SIGINT and
// SIGTERM for a quit event that nobody reads: the program's own handlers end it.
int init_sdl_audio() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_AUDIO);
}
}  // namespace

SdlAudio::SdlAudio() = default;

SdlAudio::~SdlAudio() {
    // In a forked child the lock may be held by a thread that is not there.
    if (::getpid() != owner_pid_) return;
    std::lock_guard g(lock_);
    close_locked();
    if (sdl_ready_) {
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

bool SdlAudio::open_device(const char* name) {
    if (Mix_OpenAudioDevice(44100, AUDIO_S16SYS, 2, 1024, name, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE) !=
        0)
        return false;
    open_ = true;
    chunks_.assign(static_cast<std::size_t>(Mix_AllocateChannels(kFirstChannels)), nullptr);
    return true;
}

void SdlAudio::close_locked() {
    if (!open_) return;
    Mix_HaltChannel(-1);
    for (Mix_Chunk* c : chunks_)
        if (c) Mix_FreeChunk(c);
    chunks_.clear();
    Mix_CloseAudio();
    open_ = false;
}

void SdlAudio::open(int device_index) {
    std::lock_guard g(lock_);
    close_locked();
    if (!sdl_ready_) {
        if (init_sdl_audio() != 0)
            throw std::runtime_error(std::string("SDL audio: ") + SDL_GetError());
        Mix_Init(MIX_INIT_OGG);
        sdl_ready_ = true;
    }
    if (device_index > 1) {
        const int n = SDL_GetNumAudioDevices(0);
        if (device_index - 2 < n) {
            if (const char* name = SDL_GetAudioDeviceName(device_index - 2, 0)) {
                const std::string copy = name;  // SDL's text may change on open
                if (open_device(copy.c_str())) return;
            }
        }
    }
    if (open_device(nullptr)) return;
    get_logger().warning(std::string("Could not open an audio output: ") + SDL_GetError());
}

std::vector<std::pair<int, std::string>> SdlAudio::devices() {
    std::lock_guard g(lock_);
    std::vector<std::pair<int, std::string>> list;
    bool own_init = false;
    if (!sdl_ready_) {
        if (init_sdl_audio() != 0) return list;
        own_init = true;
    }
    list.push_back({1, "Default audio device"});
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (!name) continue;
        std::string s = name;
        if (is_blank(s)) continue;
        list.push_back({i + 2, s});
    }
    if (own_init) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return list;
}

double SdlAudio::play_file(const std::string& path, double pan, double volume) {
    std::lock_guard g(lock_);
    if (!open_) throw std::runtime_error("no audio output");
    Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
    if (!chunk) throw std::runtime_error(std::string("cannot load sound: ") + Mix_GetError());

    // Finished cues are released here, at the next cue. A channel that stopped
    // stays free until we start it: the mixer only ever ends channels.
    int channel = -1;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        if (Mix_Playing(static_cast<int>(i))) continue;
        if (chunks_[i]) {
            Mix_FreeChunk(chunks_[i]);
            chunks_[i] = nullptr;
        }
        if (channel < 0) channel = static_cast<int>(i);
    }
    if (channel < 0) {
        channel = static_cast<int>(chunks_.size());
        chunks_.resize(
            static_cast<std::size_t>(Mix_AllocateChannels(static_cast<int>(chunks_.size()) * 2)),
            nullptr);
        if (channel >= static_cast<int>(chunks_.size())) {
            Mix_FreeChunk(chunk);
            throw std::runtime_error("no free sound channel");
        }
    }
    chunks_[static_cast<std::size_t>(channel)] = chunk;

    pan = std::clamp(std::isfinite(pan) ? pan : 0.0, -1.0, 1.0);
    volume = std::clamp(std::isfinite(volume) ? volume : 1.0, 0.0, 1.0);
    // Full level on the side it leans to, the other side fading out.
    const auto left = static_cast<Uint8>(std::lround(255 * std::min(1.0, 1.0 - pan)));
    const auto right = static_cast<Uint8>(std::lround(255 * std::min(1.0, 1.0 + pan)));
    Mix_SetPanning(channel, left, right);
    Mix_Volume(channel, static_cast<int>(std::lround(volume * MIX_MAX_VOLUME)));
    if (Mix_PlayChannel(channel, chunk, 0) < 0)
        throw std::runtime_error(std::string("cannot play sound: ") + Mix_GetError());
    // The chunk holds the decoded sound in the output's own format.
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    if (!Mix_QuerySpec(&frequency, &format, &channels) || frequency <= 0 || channels <= 0) return 0;
    const double bytes_per_second =
        static_cast<double>(frequency) * channels * (SDL_AUDIO_BITSIZE(format) / 8);
    return bytes_per_second > 0 ? chunk->alen / bytes_per_second : 0;
}

bool SdlAudio::is_open() const {
    std::lock_guard g(lock_);
    return open_;
}

int SdlAudio::playing() const {
    std::lock_guard g(lock_);
    return open_ ? Mix_Playing(-1) : 0;
}

}  // namespace vantry
