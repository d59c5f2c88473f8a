#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace testsupport {

// A stand-in visualiser: a script that notes each run next to itself.
inline void WriteVisualiser(const std::filesystem::path& path) {
    WriteFile(path, "#!/bin/sh\necho run >> \"$(dirname \"$0\")/runs\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// What the process's "console" logger writes to its file from now on. Every message is flushed
// as it is written, so the text is there as soon as the logging call has returned.
class LogTail {
public:
    LogTail() : offset_(ReadFile(Path()).size()) {}
    std::string NewText() const {
        const std::string all = ReadFile(Path());
        return all.size() >= offset_ ? all.substr(offset_) : all;
    }
    static std::filesystem::path Path() {
        const char* dir = std::getenv("KESTOR_LOGDIR");
        return std::filesystem::path(dir ? dir : ".") / "tracker_log.txt";
    }

private:
    std::size_t offset_;
};

}  // namespace testsupport
