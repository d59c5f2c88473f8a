/*
 * Tests, sets and lists variables of the process environment directly through the C library,
 * keeping no copy between calls.
 */
#include "platform/ProcessEnvironment.h"

#include <cstdlib>

extern char** environ;

namespace corvane::platform {

bool IsProcessEnvironmentValueSet(const std::string& name) {
    return std::getenv(name.c_str()) != nullptr;
}

bool SetProcessEnvironmentValue(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::vector<std::string> ProcessEnvironmentEntries() {
    std::vector<std::string> entries;
    // The array ends with a null pointer, and environ itself is null after clearenv().
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

}  // namespace corvane::platform
