#include "platform/Shell.h"

#include <windows.h>

#include <shellapi.h>  // needs <windows.h> first

namespace corvane::platform {

std::intptr_t ShellOpen(const std::string& file) {
    // The result is only an HINSTANCE for compatibility; it carries an error code.
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<std::intptr_t>(result);
}

}  // namespace corvane::platform
