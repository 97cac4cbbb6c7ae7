// The audio player window's rules without the window: its texts, what each key
// does to the current stream (`player`), and when a tick closes the window.
#pragma once

#include <optional>
#include <string>

namespace vantry {

// "m:ss", minutes unpadded and unbounded ("65:05"); "unknown" for no value.
std::string time_text(std::optional<long long> seconds);
// Whole seconds of an engine time in milliseconds; negative counts as 0.
long long seconds_of_ms(long long ms);
// `volume` + `delta`, kept within 0.0 and 1.0 and rounded to two decimals.
double stepped_volume(double volume, double delta);
// Where a seek of `delta_ms` from `time_ms` lands: not below 0, nor beyond a known length.
long long seek_target(long long time_ms, long long length_ms, long long delta_ms);

// Whether the current stream is worth a window: playing, paused, opening or
// buffering, but not idle, ended or failed. A failure to ask counts as not active.
bool player_is_active();

enum class PlayerKey { up, down, left, right, space, escape, elapsed, remaining, total, other };

class AudioPlayerModel {
  public:
    AudioPlayerModel();

    std::string title() const;  // "Audio Player (VLC)"
    const std::string& status_text() const { return status_; }
    const std::string& position_text() const { return position_; }
    const std::string& volume_text() const { return volume_; }

    enum class KeyResult { pass, handled, close };
    // What a key does; `pass` leaves it to the window's controls.
    KeyResult on_key(PlayerKey key);
    // One timer tick: false when the stream is gone or has ended (the window closes).
    bool on_tick();

  private:
    void adjust_volume(double delta);
    void seek(int seconds);
    void toggle_pause();
    void speak_elapsed();
    void speak_remaining();
    void speak_total();

    std::string status_ = "Now Playing";
    std::string position_ = "0:00 / 0:00";
    std::string volume_;
};

}  // namespace vantry
