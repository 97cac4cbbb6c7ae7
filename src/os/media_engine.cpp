/*
 * Plays no media: it logs the calls made on a player and answers from state that a test sets. The
 * player's interface methods other than release go through one check, which logs the call and may
 * throw before any state changes. The engine hands out players while it has an instance, and keeps
 * a reference to each so that a test can inspect it later. Player and engine each guard their
 * state with their own lock.
 */
#include "os/media_engine.h"

namespace vantry {

void ScriptedMediaPlayer::check(const char* call) {
    // Logged before the throws, so a call that fails still shows up in the log. The caller must
    // already hold the lock, which is not recursive.
    calls_.push_back(call);
    if (released_) throw std::runtime_error("player released");
    if (failing_) throw std::runtime_error(std::string(call) + " failed");
}

void ScriptedMediaPlayer::play() {
    std::lock_guard g(lock_);
    check("play");
    state_ = MediaState::Playing;
}

void ScriptedMediaPlayer::pause() {
    std::lock_guard g(lock_);
    check("pause");
    state_ = MediaState::Paused;
}

void ScriptedMediaPlayer::stop() {
    std::lock_guard g(lock_);
    check("stop");
    state_ = MediaState::Stopped;
}

void ScriptedMediaPlayer::release() {
    std::lock_guard g(lock_);
    // Skips the check, so releasing works on a failing player and may be repeated; each call is
    // logged.
    calls_.push_back("release");
    released_ = true;
}

bool ScriptedMediaPlayer::is_playing() {
    std::lock_guard g(lock_);
    check("is_playing");
    return state_ == MediaState::Playing;
}

long long ScriptedMediaPlayer::get_time() {
    std::lock_guard g(lock_);
    check("get_time");
    return time_;
}

long long ScriptedMediaPlayer::get_length() {
    std::lock_guard g(lock_);
    check("get_length");
    return length_;
}

void ScriptedMediaPlayer::set_time(long long ms) {
    std::lock_guard g(lock_);
    check("set_time");
    time_ = ms;
}

void ScriptedMediaPlayer::set_volume(int percent) {
    std::lock_guard g(lock_);
    check("set_volume");
    // Reached only when the check passes, so a refused volume is missing here although its call is
    // logged.
    volumes_.push_back(percent);
}

MediaState ScriptedMediaPlayer::get_state() {
    std::lock_guard g(lock_);
    check("get_state");
    return state_;
}

void ScriptedMediaPlayer::set_state(MediaState state) {
    std::lock_guard g(lock_);
    // Changes the state without logging a call, as if the stream had moved on by itself.
    state_ = state;
}

void ScriptedMediaPlayer::set_times(long long time_ms, long long length_ms) {
    std::lock_guard g(lock_);
    time_ = time_ms;
    length_ = length_ms;
}

void ScriptedMediaPlayer::set_failing(bool failing) {
    std::lock_guard g(lock_);
    failing_ = failing;
}

std::vector<std::string> ScriptedMediaPlayer::calls() const {
    std::lock_guard g(lock_);
    return calls_;
}

std::vector<int> ScriptedMediaPlayer::volumes() const {
    std::lock_guard g(lock_);
    return volumes_;
}

long long ScriptedMediaPlayer::time() const {
    std::lock_guard g(lock_);
    return time_;
}

bool ScriptedMediaPlayer::released() const {
    std::lock_guard g(lock_);
    return released_;
}

void ScriptedMediaEngine::ensure_instance() {
    std::lock_guard g(lock_);
    if (!available_) throw std::runtime_error("libVLC is not available");
    // Counts new instances, not calls: ensure, ensure, release, ensure makes 2.
    if (!instance_) ++instances_made_;
    instance_ = true;
}

void ScriptedMediaEngine::release_instance() {
    std::lock_guard g(lock_);
    instance_ = false;
}

bool ScriptedMediaEngine::has_instance() const {
    std::lock_guard g(lock_);
    return instance_;
}

std::shared_ptr<MediaPlayer> ScriptedMediaEngine::open(const std::string& url) {
    std::lock_guard g(lock_);
    if (!instance_) throw std::runtime_error("no instance");
    if (!fail_open_.empty()) {
        std::string reason;
        // The swap empties the stored reason, so one setting fails one open and the next succeeds.
        reason.swap(fail_open_);
        throw std::runtime_error(reason);
    }
    auto p = std::make_shared<ScriptedMediaPlayer>(url);
    opened_.push_back(p);
    return p;
}

void ScriptedMediaEngine::fail_open(std::string reason) {
    std::lock_guard g(lock_);
    fail_open_ = std::move(reason);
}

std::vector<std::shared_ptr<ScriptedMediaPlayer>> ScriptedMediaEngine::opened() const {
    std::lock_guard g(lock_);
    return opened_;
}

int ScriptedMediaEngine::instances_made() const {
    std::lock_guard g(lock_);
    return instances_made_;
}

}  // namespace vantry
