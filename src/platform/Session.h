#pragma once

namespace corvane::platform {

// True when the process runs in the services' session (session 0 on Windows) rather than
// in a user's login session.
//
// Windows: ProcessIdToSessionId of the current process is 0. A failed query counts as a
// user session.
// Linux: the process belongs to no login session: the kernel's audit session id
// (/proc/self/sessionid) is unset or unreadable, and the environment names no session
// either (XDG_SESSION_ID, DISPLAY and WAYLAND_DISPLAY all unset or empty).
bool RunsInServiceSession();

// Whether the environment names a display a window could be shown on.
// Linux: DISPLAY or WAYLAND_DISPLAY is set and not empty (ssh, cron and service units
// usually have neither). Windows: always true.
bool SessionNamesADisplay();

}  // namespace corvane::platform
