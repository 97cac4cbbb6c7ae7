// The media seam: network streams with play, pause, position, length, volume
// and state. libVLC is the Linux back end; tests script a fake.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantry {

// The player states of libVLC, in its order.
enum class MediaState {
    NothingSpecial,
    Opening,
    Buffering,
    Playing,
    Paused,
    Stopped,
    Ended,
    Error
};

// One stream. Every call may throw (a released player throws on every call but release).
class MediaPlayer {
  public:
    virtual ~MediaPlayer() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    // Frees the stream; later calls throw.
    virtual void release() = 0;
    virtual bool is_playing() = 0;
    // Milliseconds; negative while the engine has no value.
    virtual long long get_time() = 0;
    virtual long long get_length() = 0;
    virtual void set_time(long long ms) = 0;
    // A whole percentage, 0 to 100.
    virtual void set_volume(int percent) = 0;
    virtual MediaState get_state() = 0;
};

class MediaEngine {
  public:
    virtual ~MediaEngine() = default;
    // The engine's name in the audio player's title.
    virtual std::string name() const = 0;
    // Whether the library could be loaded and an instance made at start-up.
    virtual bool available() const = 0;
    // Makes the shared instance when there is none. Throws when it cannot.
    virtual void ensure_instance() = 0;
    // Forgets the shared instance; the next stream makes a new one.
    virtual void release_instance() = 0;
    virtual bool has_instance() const = 0;
    // A player holding the media at `url`, not started. Throws on failure.
    virtual std::shared_ptr<MediaPlayer> open(const std::string& url) = 0;
};

// A scripted engine for tests: records what is asked and answers what the test sets.
class ScriptedMediaPlayer : public MediaPlayer {
  public:
    explicit ScriptedMediaPlayer(std::string url) : url_(std::move(url)) {}
    void play() override;
    void pause() override;
    void stop() override;
    void release() override;
    bool is_playing() override;
    long long get_time() override;
    long long get_length() override;
    void set_time(long long ms) override;
    void set_volume(int percent) override;
    MediaState get_state() override;

    // What the test sets.
    void set_state(MediaState state);
    void set_times(long long time_ms, long long length_ms);
    // Every call but release throws (an engine that has gone away).
    void set_failing(bool failing);

    // What the test reads.
    std::string url() const { return url_; }
    std::vector<std::string> calls() const;
    std::vector<int> volumes() const;
    long long time() const;
    bool released() const;

  private:
    void check(const char* call);

    const std::string url_;
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::vector<int> volumes_;
    MediaState state_ = MediaState::NothingSpecial;
    long long time_ = -1, length_ = -1;
    bool failing_ = false, released_ = false;
};

class ScriptedMediaEngine : public MediaEngine {
  public:
    explicit ScriptedMediaEngine(bool available = true) : available_(available) {}
    std::string name() const override { return "VLC"; }
    bool available() const override { return available_; }
    void ensure_instance() override;
    void release_instance() override;
    bool has_instance() const override;
    std::shared_ptr<MediaPlayer> open(const std::string& url) override;

    // The next open throws this text (empty: it succeeds).
    void fail_open(std::string reason);
    std::vector<std::shared_ptr<ScriptedMediaPlayer>> opened() const;
    int instances_made() const;

  private:
    const bool available_;
    mutable std::mutex lock_;
    bool instance_ = false;
    int instances_made_ = 0;
    std::string fail_open_;
    std::vector<std::shared_ptr<ScriptedMediaPlayer>> opened_;
};

}  // namespace vantry
