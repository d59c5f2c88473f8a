#include "platform/Session.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace corvane::platform {
namespace {

// The kernel reports this value when the process was never placed in an audit session.
constexpr const char* kUnsetAuditSession = "4294967295";

bool HasAuditSession() {
    std::ifstream file("/proc/self/sessionid");
    std::string id;
    if (!(file >> id)) {
        return false;
    }
    return id != kUnsetAuditSession;
}

bool IsSetNonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool RunsInServiceSession() {
    if (HasAuditSession()) {
        return false;
    }
    return !IsSetNonEmpty("XDG_SESSION_ID") && !SessionNamesADisplay();
}

bool SessionNamesADisplay() {
    return IsSetNonEmpty("DISPLAY") || IsSetNonEmpty("WAYLAND_DISPLAY");
}

}  // namespace corvane::platform
