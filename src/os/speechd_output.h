// Speech through speech-dispatcher, the service Linux screen readers speak through.
#pragma once

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "os/speech_output.h"

namespace vantry {

class SpeechdOutput : public SpeechOutput {
  public:
    // Connects to speech-dispatcher. `address` is empty for the user's own service
    // (SPEECHD_ADDRESS or its usual socket), or "unix_socket:PATH" or
    // "inet_socket:HOST:PORT". Nothing when no service answers.
    static std::shared_ptr<SpeechdOutput> connect(const std::string& address = {},
                                                  bool autospawn = true);
    ~SpeechdOutput() override;

    // Interrupting cancels what every client of the service is saying, so that
    // the screen reader falls silent too, then speaks.
    void speak(const std::string& text, bool interrupt) override;
    void braille(const std::string&) override {}

    // Waits until every text handed over so far has reached the service.
    void flush();
    bool finish(std::chrono::milliseconds limit) override;

  private:
    SpeechdOutput(std::string address, bool autospawn);
    bool open_connection();
    void close_connection();
    void send(const std::string& text, bool interrupt);

    std::string address_;
    bool autospawn_;
    // Used only on the worker's thread once the worker runs.
    void* conn_ = nullptr;  // SPDConnection*
    std::chrono::steady_clock::time_point next_retry_{};
    std::unique_ptr<SerialWorker> worker_;
    // A child made by fork has neither the worker's thread nor a connection of
    // its own: its destructor leaves both alone.
    pid_t owner_pid_ = ::getpid();
};

}  // namespace vantry
