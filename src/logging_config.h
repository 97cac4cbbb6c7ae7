// Logging: the `vantry` logger and its children, a rotating vantry.log and
// errors mirrored on standard error.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace vantry {

enum class LogLevel { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

const char* level_name(LogLevel level);

class Logger {
  public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    // `trace` is written on the lines after the message (a stack trace).
    void log(LogLevel level, std::string_view message, std::string_view trace = {},
             std::source_location where = std::source_location::current()) const;

    void debug(std::string_view m, std::source_location w = std::source_location::current()) const {
        log(LogLevel::DEBUG, m, {}, w);
    }
    void info(std::string_view m, std::source_location w = std::source_location::current()) const {
        log(LogLevel::INFO, m, {}, w);
    }
    void warning(std::string_view m,
                 std::source_location w = std::source_location::current()) const {
        log(LogLevel::WARNING, m, {}, w);
    }
    void error(std::string_view m, std::string_view trace = {},
               std::source_location w = std::source_location::current()) const {
        log(LogLevel::ERROR, m, trace, w);
    }
    void critical(std::string_view m, std::string_view trace = {},
                  std::source_location w = std::source_location::current()) const {
        log(LogLevel::CRITICAL, m, trace, w);
    }

  private:
    std::string name_;
};

// Sets up the handlers of `vantry` (replacing earlier ones): the file vantry.log
// in `config_dir`, rotated at 5 MiB with three old files, and standard error for
// ERROR and above. Returns the `vantry` logger.
const Logger& setup_logging(const std::string& config_dir, bool debug);

// `vantry` without a name, else `vantry.<name>` ("api", "cache").
const Logger& get_logger(std::string_view name = {});

void set_debug_mode(bool enabled);

// Whether the file handler exists (setup_logging made it).
bool has_log_file();

// Writes buffered lines out; the exit sequence calls it before ending the process.
void flush_logs();

// The log folder: `userdata` beside the executable when it exists, else the
// per-user configuration folder followed by "/Vantry".
std::string log_folder();

// A printable stack trace of the calling point.
std::string current_stack_trace();

}  // namespace vantry
