#include "speak.h"

#include <mutex>

namespace vantry {

namespace {
std::mutex g_lock;
std::shared_ptr<SpeechOutput> g_output;
}  // namespace

void set_speech_output(std::shared_ptr<SpeechOutput> output) {
    std::lock_guard g(g_lock);
    g_output = std::move(output);
}

std::shared_ptr<SpeechOutput> speech_output() {
    std::lock_guard g(g_lock);
    return g_output;
}

void speak(const std::string& text, bool interrupt) {
    auto out = speech_output();
    if (!out) return;
    out->speak(text, interrupt);
    out->braille(text);
}

void init_speech() {
    if (!speech_output()) set_speech_output(std::make_shared<LoggingSpeech>());
}

}  // namespace vantry
