/*
 * Turns key presses and timer ticks into calls on the current stream and into the texts its window
 * shows. Each action asks player() afresh and holds the returned pointer while it works, because a
 * worker thread may stop the stream in between. Exceptions from the stream's calls end here, so a
 * failing stream does not break a key or a tick. The volume is kept in the media_volume preference
 * and read again at each step; the model holds just its text.
 */
#include "media/audio_player_model.h"

#include <algorithm>
#include <cmath>

#include "application.h"
#include "config.h"
#include "media/media_playback.h"
#include "speak.h"

namespace vantry {

namespace {

double media_volume() {
    auto& app = get_app();
    return app.prefs ? app.prefs->get_double("media_volume", 1.0) : 1.0;
}

std::string percent_text(double volume) { return std::to_string(volume_percent(volume)) + "%"; }

struct Times {
    long long elapsed = 0, total = 0;  // seconds
};

// Elapsed and total seconds of the current stream; nothing when there is none or
// the engine cannot tell.
std::optional<Times> read_times() {
    auto p = player();
    if (!p) return std::nullopt;
    try {
        return Times{seconds_of_ms(p->get_time()), seconds_of_ms(p->get_length())};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string time_text(std::optional<long long> seconds) {
    if (!seconds) return "unknown";
    const long long s = std::max(0LL, *seconds);
    const long long rest = s % 60;
    return std::to_string(s / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

long long seconds_of_ms(long long ms) { return ms < 0 ? 0 : ms / 1000; }

double stepped_volume(double volume, double delta) {
    // clamp cannot bound a NaN, so a value that is not finite counts as full volume.
    if (!std::isfinite(volume)) volume = 1.0;
    const double v = std::clamp(volume + delta, 0.0, 1.0);
    // Rounding keeps binary error from piling up over repeated steps: 0.1 + 0.05 gives
    // 0.15000000000000002 and is stored as 0.15.
    return std::round(v * 100.0) / 100.0;
}

long long seek_target(long long time_ms, long long length_ms, long long delta_ms) {
    // A negative current time counts as 0 before the step is added: -1 with 5000 lands at 5000.
    // The outer floor catches a rewind past the start, such as 3000 with -5000.
    long long target = std::max(0LL, std::max(0LL, time_ms) + delta_ms);
    // A length of 0 or less means unknown and sets no upper bound.
    if (length_ms > 0) target = std::min(target, length_ms);
    return target;
}

bool player_is_active() {
    auto p = player();
    if (!p) return false;
    try {
        const MediaState s = p->get_state();
        return s != MediaState::NothingSpecial && s != MediaState::Ended && s != MediaState::Error;
    } catch (...) {
        return false;
    }
}

AudioPlayerModel::AudioPlayerModel() : volume_("Volume: " + percent_text(media_volume())) {}

std::string AudioPlayerModel::title() const {
    auto engine = media_engine();
    return "Audio Player (" + (engine ? engine->name() : std::string("VLC")) + ")";
}

AudioPlayerModel::KeyResult AudioPlayerModel::on_key(PlayerKey key) {
    switch (key) {
        case PlayerKey::up:
            adjust_volume(0.05);
            break;
        case PlayerKey::down:
            adjust_volume(-0.05);
            break;
        case PlayerKey::left:
            seek(-5);
            break;
        case PlayerKey::right:
            seek(5);
            break;
        case PlayerKey::space:
            toggle_pause();
            break;
        case PlayerKey::escape:
            return KeyResult::close;
        case PlayerKey::elapsed:
            speak_elapsed();
            break;
        case PlayerKey::remaining:
            speak_remaining();
            break;
        case PlayerKey::total:
            speak_total();
            break;
        case PlayerKey::other:
            return KeyResult::pass;
    }
    // Reached even when there was no stream to act on, so these keys do not fall through to the
    // window's controls.
    return KeyResult::handled;
}

bool AudioPlayerModel::on_tick() {
    auto p = player();
    if (!p) return false;
    try {
        const MediaState s = p->get_state();
        // An idle state keeps the window open here, although player_is_active counts it as
        // inactive.
        if (s == MediaState::Ended || s == MediaState::Error) return false;
    } catch (...) {
        // An unreadable state decides nothing; the position still updates.
    }
    if (auto t = read_times())
        position_ = time_text(t->elapsed) + " / " + time_text(t->total);
    else
        position_ = "Playing...";
    return true;
}

void AudioPlayerModel::adjust_volume(double delta) {
    // Steps from the stored preference, not from the stream, so the keys work with nothing
    // playing.
    const double v = stepped_volume(media_volume(), delta);
    // Kept at once, so later streams start at this volume too.
    if (auto& prefs = get_app().prefs) prefs->set("media_volume", v);
    if (auto p = player()) {
        try {
            p->set_volume(volume_percent(v));
        } catch (...) {
        }
    }
    volume_ = "Volume: " + percent_text(v);
    speak(percent_text(v));
}

void AudioPlayerModel::seek(int seconds) {
    auto p = player();
    if (!p) return;
    try {
        p->set_time(seek_target(p->get_time(), p->get_length(), seconds * 1000LL));
    } catch (...) {
    }
}

void AudioPlayerModel::toggle_pause() {
    auto p = player();
    if (!p) return;
    try {
        if (p->is_playing()) {
            p->pause();
            // Set after the call returns, so a throw leaves the old text in place.
            status_ = "Paused";
        } else {
            p->play();
            status_ = "Now Playing";
        }
    } catch (...) {
    }
}

void AudioPlayerModel::speak_elapsed() {
    auto t = read_times();
    speak(t ? "Elapsed: " + time_text(t->elapsed) : "Unknown");
}

void AudioPlayerModel::speak_remaining() {
    auto t = read_times();
    if (!t || t->total <= 0) {
        speak("Unknown");
        return;
    }
    // Works on whole seconds: 1900 ms of 4100 ms reads as 1 of 4, so 0:03 is spoken. The floor
    // covers an elapsed time past the total.
    speak("Remaining: " + time_text(std::max(0LL, t->total - t->elapsed)));
}

void AudioPlayerModel::speak_total() {
    auto t = read_times();
    speak(t ? "Total: " + time_text(t->total) : "Unknown");
}

}  // namespace vantry
