#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vesk::wintest {

// Sets a variable to the empty string, which only the system's environment can hold.
void SetEmptyVariable(const std::string& name);

// Full path of the running test program, and of a file next to it.
std::string OwnPath();
std::string BesideOwnExecutable(const std::string& fileName);

// Starts `commandLine` and waits for it; nullopt when it could not be started or did not
// end in time.
std::optional<unsigned long> RunProcess(const std::string& commandLine,
                                        std::chrono::seconds timeout = std::chrono::seconds(60));

// Whole content of a file; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// Waits until `path` exists; false on time-out.
bool WaitForFile(const std::string& path, std::chrono::seconds timeout);

// Creates every missing directory of `path`, which may be longer than MAX_PATH.
bool CreateDirectories(const std::string& path);
bool CopyFileTo(const std::string& from, const std::string& to);

// A module loaded from `path` (which may be longer than MAX_PATH) for one scope, and the
// address of its exported VeskProbeAnchor, null when it could not be loaded.
class LoadedModule {
public:
    explicit LoadedModule(const std::string& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const void* Anchor() const { return anchor_; }

private:
    void* module_ = nullptr;
    const void* anchor_ = nullptr;
};

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix);

}  // namespace vesk::wintest
