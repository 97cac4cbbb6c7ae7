// speak: every confirmation, count and error the program says goes through here,
// to speech and to braille.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "os/speech_output.h"

namespace vantry {

void speak(const std::string& text, bool interrupt = false);

// Before the program ends: waits, at most `limit`, until what was spoken has
// reached the speech service (texts still waiting in the program die with it).
bool finish_speech(std::chrono::milliseconds limit);
// The output `speak` uses; start-up sets the real one, tests a RecordingSpeech.
void set_speech_output(std::shared_ptr<SpeechOutput> output);
std::shared_ptr<SpeechOutput> speech_output();

// Start-up: the system's speech output (falls back to LoggingSpeech).
void init_speech();

}  // namespace vantry
