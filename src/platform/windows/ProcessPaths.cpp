#include "platform/ProcessPaths.h"

#include <windows.h>

#include <psapi.h>  // needs <windows.h> first

namespace corvane::platform {
namespace {

constexpr DWORD kPathCapacity = MAX_PATH;

PathQuery Failure(const char* call, DWORD error) {
    PathQuery result;
    result.failedCall = call;
    result.error = static_cast<int>(error);
    return result;
}

// Both module-name calls succeed with a cut-off name when the buffer is too small; a cut
// path would name the wrong log folder, so it counts as a failure.
PathQuery FromBuffer(const char* call, const char* buffer, DWORD length) {
    if (length == 0) {
        return Failure(call, GetLastError());
    }
    if (length >= kPathCapacity || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        return Failure(call, ERROR_INSUFFICIENT_BUFFER);
    }
    PathQuery result;
    result.path.assign(buffer, length);
    return result;
}

}  // namespace

PathQuery ExecutablePath() {
    char buffer[kPathCapacity];
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        K32GetModuleFileNameExA(GetCurrentProcess(), nullptr, buffer, kPathCapacity);
    return FromBuffer("GetModuleFileName", buffer, length);
}

PathQuery ModulePathOf(const void* address) {
    // The system takes a null address for the executable; no module contains it.
    if (address == nullptr) {
        return Failure("GetModuleHandle", ERROR_INVALID_PARAMETER);
    }
    HMODULE module = nullptr;
    // UNCHANGED_REFCOUNT: the module contains `address`, so it is loaded for as long as the
    // caller can ask; no reference is taken and none needs releasing.
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module)) {
        return Failure("GetModuleHandle", GetLastError());
    }
    char buffer[kPathCapacity];
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameA(module, buffer, kPathCapacity);
    return FromBuffer("GetModuleFileName", buffer, length);
}

}  // namespace corvane::platform
