#pragma once

#include <optional>
#include <string>

namespace corvane::platform {

// Private per-user directory for the session's runtime files (locks, local sockets).
// Linux: $XDG_RUNTIME_DIR when set; otherwise "<temp>/corvane-<uid>", created with mode 0700
// and refused (nullopt) unless it is a real directory owned by the user.
// Windows: nullopt (named kernel objects need no directory).
std::optional<std::string> UserRuntimeDirectory();

}  // namespace corvane::platform
