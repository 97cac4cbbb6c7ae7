// Sound cues: a named cue of the account's sound pack, played with the
// account's pan and volume on the chosen output device.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/audio_output.h"

namespace vantry {

class mastodon;
struct UniversalStatus;

// Plays the cue `name` of the account's pack (of `pack` when one is given) with
// the account's pan and volume; a missing cue is silence. Returns at once, or
// with `wait` once the cue has sounded.
void play(const mastodon* account, const std::string& name, const std::string& pack = {},
          bool wait = false);

// What `play` does once it has read the account: finds the cue (or its fallback)
// and starts it with the pan (-1..1) and volume (0..1).
void play_cue(const std::string& confpath, const std::string& pack, const std::string& name,
              double pan, double volume, bool wait = false);

// Opens (or re-opens) the output device, creating the system's audio output
// when none is set; a device that cannot be opened falls back to device 1, and
// without any device cues are silent. Throws only when the system has no audio.
void init_audio_output(int device_index = 1);

// (index, name) pairs of the output devices; never empty.
std::vector<std::pair<int, std::string>> get_output_devices();

// The media cue of a post: "image" when any attachment is an image, else "media"
// when any is a video, gifv or audio, else nothing. Callers pass the boosted post of a boost.
std::optional<std::string> get_media_type_for_earcon(const UniversalStatus& status);

// The output `play` uses; init_audio_output sets the real one, tests a RecordingAudio.
void set_audio_output(std::shared_ptr<AudioOutput> output);
std::shared_ptr<AudioOutput> audio_output();

// Runs after every (re)opening of the output; media playback uses it to drop
// its engine so that the next stream starts on the new device.
void set_audio_output_reopened_hook(std::function<void()> hook);

// Whether a cue or pack name can name a file inside a pack folder: not empty,
// not "." or "..", and without "/", "\\" or NUL. Names come from handles
// and timeline names, so nothing else may reach the file system.
bool is_safe_sound_name(const std::string& name);

// The file of a cue: the pack in the configuration folder, the working folder and
// beside the program, then the same in the pack "default". Nothing when not found
// or when the pack or cue name is not safe.
std::optional<std::string> find_sound_path(const std::string& confpath, const std::string& pack,
                                           const std::string& name);

// The files found are kept while their folders stay as they are (the system's
// change notices tell), so a pack changed on disk is heard at the next cue.
// A process that changes its working folder forgets them (the program never
// does; tests do).
void forget_cue_files();

}  // namespace vantry
