/*
 * Gives errors a readable type name and a stack trace for the log. Error takes its trace while it
 * is being constructed, and error_trace later hands that one back; other exceptions get the trace
 * of the place that asks.
 */
#include "core/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "logging_config.h"

namespace vantry {

Error::Error(const std::string& message)
    : std::runtime_error(message), trace_(current_stack_trace()) {}

std::string error_type_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    // The demangled text is allocated with malloc, so it is copied into `name` first and then
    // freed; freeing null is harmless.
    std::free(demangled);
    return name;
}

std::string current_exception_type_name() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "unknown";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type->name();
    std::free(demangled);
    return name;
}

std::string error_trace(const std::exception& e) {
    if (auto* err = dynamic_cast<const Error*>(&e)) return err->trace();
    return current_stack_trace();
}

}  // namespace vantry
