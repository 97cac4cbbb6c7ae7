// The program's error types: every failure is an exception inside the core.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace vantry {

// A failure that remembers where it was raised (for the log and the start-up box).
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message);
    const std::string& trace() const { return trace_; }

  private:
    std::string trace_;
};

// A failed HTTP exchange. `status` is 0 when no answer came (network, time-out);
// `body` is the server's answer. Neither the message nor the body may hold a token.
class HttpError : public Error {
  public:
    HttpError(const std::string& message, int status = 0, std::string body = {},
              bool timed_out = false)
        : Error(message), status(status), body(std::move(body)), timed_out(timed_out) {}
    int status;
    std::string body;
    bool timed_out;
};

// The demangled type name of an exception ("vantry::HttpError", "std::runtime_error").
std::string error_type_name(const std::exception& e);

// The demangled type name of the exception being handled, of any type ("int",
// "char const*"); "unknown" outside a handler. For failures that are no std::exception.
std::string current_exception_type_name();

// The stack trace an error carries, or the trace of the calling point.
std::string error_trace(const std::exception& e);

}  // namespace vantry
