#include "ControlPanel/ControlPanelUI/VisualiserLauncher.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "log/Log.h"
#include "platform/Registry.h"
#include "platform/Shell.h"

namespace {

// Where the tracking software records its installation directory, in the order tried.
constexpr const char* kInstallKeys[] = {
    "SOFTWARE\\WOW6432Node\\Corvane\\Vesk Service-64",
    "SOFTWARE\\WOW6432Node\\Corvane\\Visualizer Location",
};

constexpr std::uint32_t kMaxPath = 260;
constexpr const char* kVisualiserRelativePath = "Orrery/Orrery.exe";

}  // namespace

void LaunchVisualiser() {
    using corvane::log::Debug;
    using corvane::log::Error;

    char buffer[kMaxPath] = {};
    bool found = false;
    for (const char* key : kInstallKeys) {
        std::uint32_t size = kMaxPath;
        const long result = corvane::platform::ReadLocalMachineString(key, buffer, size);
        LOG_AT(Debug, "result {} {}", key, result);
        if (result == corvane::platform::kRegistrySuccess) {
            found = true;
            break;
        }
        LOG_AT(Debug, "Error opening install path reg key: {} {} result: {}",
               fmt::ptr(corvane::platform::LocalMachineRootKey()), key, result);
    }
    if (!found) {
        LOG_AT(Error,
               "Failed to find visualiser path from Window's Registry - Cannot start Orrery");
        return;
    }

    // The read leaves a terminated string, but never trust it to stay inside the buffer.
    const std::string directory(buffer, ::strnlen(buffer, sizeof buffer));
    const std::filesystem::path executable =
        std::filesystem::path(directory) / kVisualiserRelativePath;
    LOG_AT(Debug, "Full visualiser path: {}", executable.string());

    const std::intptr_t result = corvane::platform::ShellOpen(executable.string());
    if (result <= 32) {
        LOG_AT(Error, "Error starting Orrery: {}", static_cast<long long>(result));
    }
}
