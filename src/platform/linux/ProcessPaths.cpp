#include "platform/ProcessPaths.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace corvane::platform {
namespace {

PathQuery Failure(const char* call, int error) {
    PathQuery result;
    result.failedCall = call;
    result.error = error;
    return result;
}

}  // namespace

PathQuery ExecutablePath() {
    // readlink does not say whether it truncated, so grow until the result fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return Failure("GetModuleFileName", errno);
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            PathQuery result;
            result.path.assign(buffer.data(), static_cast<std::size_t>(length));
            return result;
        }
        buffer.resize(buffer.size() * 2);
    }
}

PathQuery ModulePathOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (address == nullptr ||
        dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return Failure("GetModuleHandle", errno != 0 ? errno : EINVAL);
    }
    // The main program has an empty name in the link map, and dladdr then reports argv[0],
    // which need not be a full path.
    if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0' ||
        info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return ExecutablePath();
    }
    PathQuery result;
    result.path = info.dli_fname;
    return result;
}

}  // namespace corvane::platform
