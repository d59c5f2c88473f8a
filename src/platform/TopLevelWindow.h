#pragma once

#include <string>

namespace corvane::platform {

// Finds a top-level window whose title is exactly `title` (FindWindowA with no class name)
// and restores it (ShowWindow with SW_RESTORE). Returns true when such a window was found.
// Linux searches the X11 top-level windows; with no X11 display, or one that does not answer
// within a few seconds, nothing is found.
bool RestoreTopLevelWindow(const std::string& title);

}  // namespace corvane::platform
