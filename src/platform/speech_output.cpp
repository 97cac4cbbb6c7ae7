/*
 * Speech outputs that make no sound: one keeps spoken and brailled texts in two lists under one
 * lock, the other logs spoken text. Both ignore the interrupt flag.
 */
#include "platform/speech_output.h"

#include "logging_config.h"

namespace vantry {

void RecordingSpeech::speak(const std::string& text, bool) {
    std::lock_guard g(lock_);
    spoken_.push_back(text);
}
void RecordingSpeech::braille(const std::string& text) {
    std::lock_guard g(lock_);
    brailled_.push_back(text);
}
// Returns a copy, safe to read while other threads add texts.
std::vector<std::string> RecordingSpeech::spoken() const {
    std::lock_guard g(lock_);
    return spoken_;
}
std::vector<std::string> RecordingSpeech::brailled() const {
    std::lock_guard g(lock_);
    return brailled_;
}
void RecordingSpeech::clear() {
    std::lock_guard g(lock_);
    spoken_.clear();
    brailled_.clear();
}

void LoggingSpeech::speak(const std::string& text, bool) { get_logger().info("speak: " + text); }

}  // namespace vantry
