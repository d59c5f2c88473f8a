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

// The file-system library's append rule, done on the narrow text itself: a std::filesystem
// round trip re-encodes the text on Windows, and the shell wants the registry's own bytes.
std::string AppendPath(const std::string& directory, const char* relative) {
    constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
    if (directory.empty()) {
        return relative;
    }
    const char last = directory.back();
    const bool endsInSeparator = last == '/' || last == separator;
#ifdef _WIN32
    // A bare drive ("D:") names that drive's current folder; nothing goes between.
    const bool bareDrive = directory.size() == 2 && directory[1] == ':';
#else
    const bool bareDrive = false;
#endif
    return endsInSeparator || bareDrive ? directory + relative : directory + separator + relative;
}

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
    const std::string executable = AppendPath(directory, kVisualiserRelativePath);
    LOG_AT(Debug, "Full visualiser path: {}", executable);

    const std::intptr_t result = corvane::platform::ShellOpen(executable);
    if (result <= 32) {
        LOG_AT(Error, "Error starting Orrery: {}", static_cast<long long>(result));
    }
}
