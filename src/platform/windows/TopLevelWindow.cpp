#include "platform/TopLevelWindow.h"

#include <windows.h>

namespace corvane::platform {

bool RestoreTopLevelWindow(const std::string& title) {
    const HWND window = FindWindowA(nullptr, title.c_str());
    if (window == nullptr) {
        return false;
    }
    // The return value says whether the window was visible before, not whether it worked.
    ShowWindow(window, SW_RESTORE);
    return true;
}

}  // namespace corvane::platform
