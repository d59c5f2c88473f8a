#include "platform/RuntimeDirectory.h"

namespace corvane::platform {

// Named kernel objects live in the session's own namespace, so no directory is needed.
std::optional<std::string> UserRuntimeDirectory() {
    return std::nullopt;
}

std::string PassedOverRuntimeDirectory() {
    return std::string();
}

}  // namespace corvane::platform
