/*
 * Builds endpoint names as file paths inside the per-user runtime directory.
 */
#include "platform/SessionEndpoint.h"

#include "platform/RuntimeDirectory.h"

namespace corvane::platform {

std::optional<std::string> SessionEndpointName(const std::string& name) {
    const std::optional<std::string> directory = UserRuntimeDirectory();
    // No usable directory means no name, so callers must handle nullopt.
    if (!directory) {
        return std::nullopt;
    }
    return *directory + '/' + name;
}

bool SessionEndpointIsFile() {
    return true;
}

}  // namespace corvane::platform
