#pragma once

#include <string>

namespace corvane::platform {

// Result of a path query. On failure `path` is empty, `failedCall` names the system call
// that failed (in the words the log facade reports) and `error` holds its error code.
struct PathQuery {
    std::string path;
    const char* failedCall = nullptr;
    int error = 0;
};

// Full path of the running executable.
PathQuery ExecutablePath();

// Full path of the executable or shared object that contains `address`.
PathQuery ModulePathOf(const void* address);

}  // namespace corvane::platform
