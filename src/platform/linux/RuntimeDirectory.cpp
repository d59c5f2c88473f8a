#include "platform/RuntimeDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace corvane::platform {
namespace {

const char* ConfiguredRuntimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime != '\0' ? runtime : nullptr;
}

// Why the configured folder cannot hold our lock and endpoint: anyone who may write to it
// could listen at the endpoint's name first and be taken for the running instance.
std::string Unsuitable(const char* runtime) {
    struct stat status {};
    if (stat(runtime, &status) != 0) {
        return std::string(runtime) + " cannot be used: " + std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::string(runtime) + " is not a folder";
    }
    if (status.st_uid != geteuid()) {
        return std::string(runtime) + " belongs to another user";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::string(runtime) + " is writable by other users";
    }
    return std::string();
}

}  // namespace

std::string PassedOverRuntimeDirectory() {
    const char* runtime = ConfiguredRuntimeDirectory();
    return runtime != nullptr ? Unsuitable(runtime) : std::string();
}

std::optional<std::string> UserRuntimeDirectory() {
    if (const char* runtime = ConfiguredRuntimeDirectory();
        runtime != nullptr && Unsuitable(runtime).empty()) {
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
