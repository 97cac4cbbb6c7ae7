// The speech seam: speaks through the screen reader's speech service and shows
// the same text on a braille display.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantry {

class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    virtual void speak(const std::string& text, bool interrupt) = 0;
    virtual void braille(const std::string& text) = 0;
};

// Records every text; for tests.
class RecordingSpeech : public SpeechOutput {
public:
    void speak(const std::string& text, bool interrupt) override;
    void braille(const std::string& text) override;
    std::vector<std::string> spoken() const;
    std::vector<std::string> brailled() const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<std::string> spoken_, brailled_;
};

// Writes what would be spoken to the log; used when no speech service is reachable.
class LoggingSpeech : public SpeechOutput {
public:
    void speak(const std::string& text, bool interrupt) override;
    void braille(const std::string& text) override {}
};

}  // namespace vantry
