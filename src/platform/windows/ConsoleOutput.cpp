#include "platform/ConsoleOutput.h"

#include <windows.h>

#include <cstdio>
#include <memory>

namespace corvane::platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

bool StandardOutputUsable() {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

bool WriteToConsole(const std::string& text) {
    if (StandardOutputUsable()) {
        return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    }
    // Already attached (ERROR_ACCESS_DENIED) is as good. The C runtime's stdout cannot be
    // pointed at the console afterwards (its stream has no descriptor), so the console is
    // written to directly.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
        return false;  // started from Explorer or the Start menu: nobody would read it
    }
    const std::unique_ptr<void, HandleCloser> console(
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (console.get() == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(console.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                     nullptr) &&
           written == text.size();
}

}  // namespace corvane::platform
