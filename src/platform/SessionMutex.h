#pragma once

#include <memory>
#include <string>

namespace corvane::platform {

// A named mutex in the per-session namespace, held for the life of the object.
class SessionMutex {
public:
    virtual ~SessionMutex() = default;
    SessionMutex(const SessionMutex&) = delete;
    SessionMutex& operator=(const SessionMutex&) = delete;

protected:
    SessionMutex() = default;
};

struct SessionMutexResult {
    std::unique_ptr<SessionMutex> handle;  // may be null when creation failed
    unsigned long lastError = 0;           // non-zero: it existed already, or creation failed
};

// Creates or opens the mutex, as CreateMutexA(nullptr, FALSE, name) followed by
// GetLastError() does. Windows keeps the name as given ("Local\Tessaly").
// Linux takes an advisory lock (flock) on a file in the per-user runtime directory, named
// after `name` with path separators replaced; the lock is held until the handle is destroyed.
SessionMutexResult CreateSessionMutex(const std::string& name);

}  // namespace corvane::platform
