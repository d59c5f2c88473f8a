#include "platform/SessionMutex.h"

#include <windows.h>

#include <memory>
#include <utility>

namespace corvane::platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

class WindowsSessionMutex final : public SessionMutex {
public:
    explicit WindowsSessionMutex(UniqueHandle handle) : handle_(std::move(handle)) {}

private:
    UniqueHandle handle_;
};

}  // namespace

SessionMutexResult CreateSessionMutex(const std::string& name) {
    SetLastError(ERROR_SUCCESS);
    UniqueHandle handle(CreateMutexA(nullptr, FALSE, name.c_str()));
    DWORD error = GetLastError();  // read before anything else can overwrite it
    if (!handle && error == ERROR_SUCCESS) {
        // Callers take zero to mean "ours alone"; a failure must never read that way.
        error = ERROR_INVALID_HANDLE;
    }
    SessionMutexResult result;
    result.lastError = error;
    if (handle) {
        result.handle = std::make_unique<WindowsSessionMutex>(std::move(handle));
    }
    return result;
}

}  // namespace corvane::platform
