// The speech seam: speaks through the screen reader's speech service and shows
// the same text on a braille display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantry {

class SpeechOutput {
  public:
    virtual ~SpeechOutput() = default;
    // Both return once the text is handed over; any thread.
    virtual void speak(const std::string& text, bool interrupt) = 0;
    virtual void braille(const std::string& text) = 0;
    // Waits, at most `limit`, until every text handed over so far has reached
    // its service; false when time ran out. The program calls it just before it
    // ends, so that its last words ("Exiting.") are not lost with the process.
    virtual bool finish(std::chrono::milliseconds) { return true; }
};

// Records every text; for tests.
class RecordingSpeech : public SpeechOutput {
  public:
    struct Spoken {
        std::string text;
        bool interrupt;
    };
    void speak(const std::string& text, bool interrupt) override;
    void braille(const std::string& text) override;
    std::vector<std::string> spoken() const;
    std::vector<Spoken> spoken_calls() const;
    std::vector<std::string> brailled() const;
    void clear();

  private:
    mutable std::mutex lock_;
    std::vector<Spoken> spoken_;
    std::vector<std::string> brailled_;
};

// Writes what would be spoken to the log; used when no speech service is reachable.
class LoggingSpeech : public SpeechOutput {
  public:
    void speak(const std::string& text, bool interrupt) override;
    void braille(const std::string&) override {}
};

// Speech from one output and braille from another (either may be absent).
class CombinedSpeech : public SpeechOutput {
  public:
    CombinedSpeech(std::shared_ptr<SpeechOutput> voice, std::shared_ptr<SpeechOutput> display)
        : voice_(std::move(voice)), display_(std::move(display)) {}
    void speak(const std::string& text, bool interrupt) override {
        if (voice_) voice_->speak(text, interrupt);
    }
    void braille(const std::string& text) override {
        if (display_) display_->braille(text);
    }
    bool finish(std::chrono::milliseconds limit) override {
        return voice_ ? voice_->finish(limit) : true;
    }
    const std::shared_ptr<SpeechOutput>& voice() const { return voice_; }
    const std::shared_ptr<SpeechOutput>& display() const { return display_; }

  private:
    std::shared_ptr<SpeechOutput> voice_, display_;
};

// Speech and braille services are sockets: one that goes away must end a write
// with an error, not the program with SIGPIPE. Leaves a handler someone set alone.
void ignore_sigpipe();

// One thread that runs jobs in the order they were posted, so that callers only
// hand work over and never wait on a slow or restarting service.
class SerialWorker {
  public:
    explicit SerialWorker(std::size_t max_pending = 256);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues a job; past `max_pending` waiting jobs the oldest is dropped.
    void post(std::function<void()> job);
    // Drops every job not yet started.
    void clear();
    // Waits until every job posted so far has run (for tests and shutdown).
    void drain();
    // The same, for at most `limit`; false when jobs are still waiting or running.
    bool drain_for(std::chrono::milliseconds limit);

  private:
    void run();
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t max_pending_;
    bool busy_ = false, stop_ = false;
    std::thread thread_;
};

}  // namespace vantry
