/*
 * Captures a stack trace when an Error is constructed and turns exceptions into readable type
 * names and traces.
 */
#include "errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "logging_config.h"

namespace vantry {

Error::Error(const std::string& message) : std::runtime_error(message), trace_(current_stack_trace()) {}

std::string error_type_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    // __cxa_demangle allocates its result with malloc, so the name is copied first and then freed;
    // free accepts null after a failure.
    std::free(demangled);
    return name;
}

std::string error_trace(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) return err->trace();
    return current_stack_trace();
}

}  // namespace vantry
