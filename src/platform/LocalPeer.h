#pragma once

#include <cstdint>

namespace corvane::platform {

// Whether the process at the other end of a connected local endpoint runs as this user, so
// that what is sent there reaches no one else. False when that cannot be told.
// Linux: `descriptor` is a connected Unix-domain socket; its peer's credentials (SO_PEERCRED,
// those of the process that listened) name the same user as this process's effective one.
// Windows: `descriptor` is the client end of a named pipe; the pipe server's process runs
// under the same user account as this one.
bool LocalPeerIsThisUser(std::intptr_t descriptor);

}  // namespace corvane::platform
