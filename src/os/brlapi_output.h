// Braille through BrlAPI (the BRLTTY server), as a client that never takes the
// display from a screen reader: it joins the session's terminal at the lowest
// priority, so the server shows its text only when no other client is there.
#pragma once

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "os/speech_output.h"

namespace vantry {

class BrlapiOutput : public SpeechOutput {
  public:
    // Connects to the BrlAPI server (`host` empty: BRLAPI_HOST or the local one).
    // Nothing when none is reachable or it cannot rank this client below others.
    static std::shared_ptr<BrlapiOutput> connect(const std::string& host = {});
    ~BrlapiOutput() override;

    void speak(const std::string&, bool) override {}
    // Shows the text from its start; a display shows only the newest text.
    void braille(const std::string& text) override;

    void flush();

  private:
    explicit BrlapiOutput(std::string host);
    bool open_connection();
    void close_connection();
    void show(const std::string& text);

    std::string host_;
    void* handle_ = nullptr;  // brlapi_handle_t*, used on the worker's thread
    unsigned cells_ = 0;
    std::chrono::steady_clock::time_point next_retry_{};
    std::unique_ptr<SerialWorker> worker_;
    // A child made by fork has neither the worker's thread nor a connection of
    // its own: its destructor leaves both alone.
    pid_t owner_pid_ = ::getpid();
};

// The first `max_chars` characters of UTF-8 text and their count; broken bytes become '?'.
std::pair<std::string, unsigned> utf8_prefix(const std::string& text, unsigned max_chars);

}  // namespace vantry
