#include "platform/Registry.h"

#include <windows.h>

namespace corvane::platform {

const void* LocalMachineRootKey() {
    return reinterpret_cast<const void*>(HKEY_LOCAL_MACHINE);
}

long ReadLocalMachineString(const std::string& keyPath, char* buffer, std::uint32_t& size) {
    DWORD bytes = size;
    // RRF_RT_REG_SZ makes the call refuse other value types and zero-terminate the text.
    const LSTATUS status = RegGetValueA(HKEY_LOCAL_MACHINE, keyPath.c_str(), nullptr, RRF_RT_REG_SZ,
                                        nullptr, buffer, &bytes);
    size = bytes;
    return status;
}

}  // namespace corvane::platform
