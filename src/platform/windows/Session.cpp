#include "platform/Session.h"

#include <windows.h>

namespace corvane::platform {

bool RunsInServiceSession() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        return false;
    }
    return session == 0;
}

}  // namespace corvane::platform
