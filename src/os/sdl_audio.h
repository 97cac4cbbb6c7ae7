// Sound cues through SDL2_mixer: one output device, each cue a decoded chunk on
// a channel of its own with the account's pan and volume.
#pragma once

#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os/audio_output.h"

struct Mix_Chunk;

namespace vantry {

class SdlAudio : public AudioOutput {
  public:
    SdlAudio();
    ~SdlAudio() override;

    // 1 is the system's default device; 2 and up are SDL's devices in its order.
    // A device that cannot be opened falls back to 1; when that fails too there
    // is no output and cues are silent. Throws only when SDL has no audio at all.
    void open(int device_index) override;
    // Index 1 ("Default audio device") first, then every named output device.
    std::vector<std::pair<int, std::string>> devices() override;
    // Decodes the file and starts it on a free channel (more channels when all
    // are busy); returns without waiting for the sound, with its length in
    // seconds. Throws when it cannot play.
    double play_file(const std::string& path, double pan, double volume) override;

    bool is_open() const;
    // Channels that are playing now.
    int playing() const;

  private:
    bool open_device(const char* name);
    void close_locked();

    mutable std::mutex lock_;
    bool sdl_ready_ = false;
    bool open_ = false;
    // The chunk each channel last played; freed when the channel is used again.
    std::vector<Mix_Chunk*> chunks_;
    // SDL's audio thread runs only in the process that opened the device: a
    // child made by fork must not close (and so join) it at its exit.
    pid_t owner_pid_ = ::getpid();
};

}  // namespace vantry
