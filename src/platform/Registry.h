#pragma once

#include <cstdint>
#include <string>

namespace corvane::platform {

// Error codes of the Windows registry API that callers look at.
inline constexpr long kRegistrySuccess = 0;
inline constexpr long kRegistryFileNotFound = 2;     // ERROR_FILE_NOT_FOUND
inline constexpr long kRegistryMoreData = 234;       // ERROR_MORE_DATA
inline constexpr long kRegistryUnsupportedType = 1630;  // ERROR_UNSUPPORTED_TYPE

// Opaque value of the HKEY_LOCAL_MACHINE root handle, for log lines.
const void* LocalMachineRootKey();

// Reads the default (unnamed) string value of `keyPath` below HKEY_LOCAL_MACHINE into
// `buffer`, which holds `size` bytes, as RegGetValueA with RRF_RT_REG_SZ does. On return
// `size` is the number of bytes the value needs, terminating zero included. Returns 0 on
// success or a Windows error code (see above).
//
// Linux reads a registry export file (the text regedit writes): the file named by
// $CORVANE_REGISTRY_FILE if set, else the first "Corvane/registry.reg" found in
// $XDG_CONFIG_HOME (default ~/.config) and then $XDG_CONFIG_DIRS (default /etc/xdg).
long ReadLocalMachineString(const std::string& keyPath, char* buffer, std::uint32_t& size);

}  // namespace corvane::platform
