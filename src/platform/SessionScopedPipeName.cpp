/*
 * Appends the decimal id without a separator: "Tessaly" and 12 give "Tessaly12".
 */
#include "platform/SessionEndpoint.h"

namespace corvane::platform {

std::string SessionScopedPipeName(const std::string& name, unsigned long sessionId) {
    return name + std::to_string(sessionId);
}

}  // namespace corvane::platform
