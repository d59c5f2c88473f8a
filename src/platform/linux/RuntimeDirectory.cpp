#include "platform/RuntimeDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace corvane::platform {

std::optional<std::string> UserRuntimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        return std::string(runtime);
    }

    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) {
        temp = "/tmp";
    }
    const uid_t uid = geteuid();
    const std::string path = (temp / ("corvane-" + std::to_string(uid))).string();

    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    // Another user may have planted the name in a shared temp directory: only a private,
    // real directory of ours is safe for locks and sockets.
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != uid || (status.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return path;
}

}  // namespace corvane::platform
