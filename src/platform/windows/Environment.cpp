#include "platform/Environment.h"

#include <windows.h>

#include <vector>

namespace corvane::platform {

std::optional<std::string> GetEnvironmentValue(const std::string& name) {
    // A name with an embedded zero would silently be looked up by its first part.
    if (name.empty() || name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // The system matches names without regard to case, so one lookup is enough.
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableA(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            // A variable that is set to nothing also reports zero, but without an error.
            if (GetLastError() != ERROR_SUCCESS) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < buffer.size()) {
            return std::string(buffer.data(), length);
        }
        // Too small: `length` is the size needed, terminating zero included. The value may
        // grow again before the next call, hence the loop.
        buffer.resize(length);
    }
}

std::optional<std::string> GetEnvironmentDirectory(const std::string& name) {
    // No fallback here: a missing or empty variable means the system has no such folder.
    auto value = GetEnvironmentValue(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> HomeDirectory() {
    return GetEnvironmentDirectory("USERPROFILE");
}

}  // namespace corvane::platform
