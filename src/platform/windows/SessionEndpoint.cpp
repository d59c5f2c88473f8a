/*
 * Scopes a pipe name to the process's own session; a failed session lookup yields no name rather
 * than session 0's.
 */
#include "platform/SessionEndpoint.h"

#include <windows.h>

namespace corvane::platform {

std::optional<std::string> SessionEndpointName(const std::string& name) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        return std::nullopt;
    }
    return SessionScopedPipeName(name, session);
}

bool SessionEndpointIsFile() {
    return false;
}

}  // namespace corvane::platform
