#pragma once

#include <optional>
#include <string>

namespace corvane::platform {

// Private per-user directory for the session's runtime files (locks, local sockets).
// Linux: $XDG_RUNTIME_DIR when it is a directory owned by the user that neither group nor
// others may write to; otherwise "<temp>/corvane-<uid>", created with mode 0700 and refused
// (nullopt) unless it is a real directory owned by the user and private to it.
// Windows: nullopt (named kernel objects need no directory).
std::optional<std::string> UserRuntimeDirectory();

// Why $XDG_RUNTIME_DIR is set but passed over by UserRuntimeDirectory ("/run/user/1000 is
// writable by other users"); empty when it is used or unset, and always on Windows.
std::string PassedOverRuntimeDirectory();

}  // namespace corvane::platform
