/*
 * Builds a child's environment by copying `environ` without the names that SetOwnEnvironmentValue
 * recorded. Both functions take the same lock around the set of names.
 */
#include "platform/ChildEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

extern char** environ;

namespace corvane::platform {
namespace {

std::mutex ownNamesMutex;
std::set<std::string>& OwnNames() {
    static std::set<std::string> names;
    return names;
}

}  // namespace

void SetOwnEnvironmentValue(const std::string& name, const std::string& value) {
    // A variable set to an empty value is not null here, so it counts as set and still reaches
    // children.
    if (std::getenv(name.c_str()) != nullptr) {
        return;
    }
    // A failed setenv, as for an empty name or one containing '=', records nothing.
    if (::setenv(name.c_str(), value.c_str(), 0) == 0) {
        const std::lock_guard<std::mutex> lock(ownNamesMutex);
        OwnNames().insert(name);
    }
}

std::vector<std::string> ChildEnvironment() {
    const std::lock_guard<std::mutex> lock(ownNamesMutex);
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // An entry without '=' is taken whole as the name.
        const std::string name =
            equals != nullptr ? std::string(*entry, static_cast<std::size_t>(equals - *entry))
                              : std::string(*entry);
        if (OwnNames().count(name) == 0) {
            entries.emplace_back(*entry);
        }
    }
    return entries;
}

}  // namespace corvane::platform
