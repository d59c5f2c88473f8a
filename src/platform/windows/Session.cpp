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

// A desktop is always there for a GUI program; Qt's Windows platform needs no variable.
bool SessionNamesADisplay() {
    return true;
}

}  // namespace corvane::platform
