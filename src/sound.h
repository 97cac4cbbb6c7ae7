// Sound cues: a named cue of the account's sound pack, played with the
// account's pan and volume on the chosen output device.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_output.h"

namespace vantry {

class mastodon;

// Plays the cue `name` of the account's pack; returns at once; a missing cue is silence.
void play(const mastodon* account, const std::string& name);

// Opens (or re-opens) the output device; throws when it cannot be opened.
void init_audio_output(int device_index = 1);

// (index, name) pairs of the output devices; never empty.
std::vector<std::pair<int, std::string>> get_output_devices();

// The output `play` uses; start-up sets the real one, tests a RecordingAudio.
void set_audio_output(std::shared_ptr<AudioOutput> output);
std::shared_ptr<AudioOutput> audio_output();

// The file of a cue: the pack in the configuration folder, the working folder and
// beside the program, then the same in the pack "default". Nothing when not found.
std::optional<std::string> find_sound_path(const std::string& confpath, const std::string& pack,
                                           const std::string& name);

}  // namespace vantry
