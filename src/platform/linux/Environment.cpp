/*
 * Looks up variables and the folders they name, with fallbacks. GetEnvironmentDirectory asks
 * GetEnvironmentValue first and then chooses a fallback by name; the one for "appdata" may in turn
 * need HomeDirectory. An empty value counts as unset for folders, while GetEnvironmentValue
 * returns it as found.
 */
#include "platform/Environment.h"

#include <pwd.h>
#include <unistd.h>

#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace corvane::platform {
namespace {

std::optional<std::string> NonEmpty(const char* value) {
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> DataHome() {
    // Relative values are invalid for XDG base directories and must be ignored.
    auto value = NonEmpty(std::getenv("XDG_DATA_HOME"));
    // front() needs a non-empty string, which NonEmpty guarantees.
    if (value && value->front() == '/') {
        return value;
    }
    if (auto home = HomeDirectory()) {
        return *home + "/.local/share";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> HomeDirectory() {
    if (auto home = NonEmpty(std::getenv("HOME"))) {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, hence the fixed fallback.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves `result` null, so both
    // are checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
        result == nullptr) {
        return std::nullopt;
    }
    // `pw_dir` points into `buffer`, so it is copied before the buffer goes.
    return NonEmpty(result->pw_dir);
}

std::optional<std::string> GetEnvironmentValue(const std::string& name) {
    if (const char* exact = std::getenv(name.c_str())) {
        return std::string(exact);
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // Equal lengths keep a prefix from matching: "appdata" has 7 characters, so "APPDATA_X=1",
        // whose name has 9, is skipped.
        if (equals == nullptr || static_cast<std::size_t>(equals - *entry) != name.size()) {
            continue;
        }
        if (strncasecmp(*entry, name.c_str(), name.size()) == 0) {
            return std::string(equals + 1);
        }
    }
    return std::nullopt;
}

std::optional<std::string> GetEnvironmentDirectory(const std::string& name) {
    auto value = GetEnvironmentValue(name);
    if (value && !value->empty()) {
        return value;
    }
    if (strcasecmp(name.c_str(), "appdata") == 0) {
        return DataHome();
    }
    if (strcasecmp(name.c_str(), "programdata") == 0) {
        return std::string("/var/lib");
    }
    return std::nullopt;
}

}  // namespace corvane::platform
