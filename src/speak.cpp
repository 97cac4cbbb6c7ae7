/*
 * Sends the program's words to one shared speech output, held behind a lock; until init_speech or
 * set_speech_output has set one, speaking does nothing.
 */
#include "speak.h"

#include <mutex>

#include "os/brlapi_output.h"
#include "os/speechd_output.h"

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
    // Works on its own copy of the pointer, so the lock is not held while speaking and a replaced
    // output lives until the call ends.
    auto out = speech_output();
    if (!out) return;
    out->speak(text, interrupt);
    out->braille(text);
}

bool finish_speech(std::chrono::milliseconds limit) {
    auto out = speech_output();
    return !out || out->finish(limit);
}

void init_speech() {
    if (speech_output()) return;
    std::shared_ptr<SpeechOutput> voice = SpeechdOutput::connect();
    if (!voice) voice = std::make_shared<LoggingSpeech>();
    set_speech_output(std::make_shared<CombinedSpeech>(voice, BrlapiOutput::connect()));
}

}  // namespace vantry
