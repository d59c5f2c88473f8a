#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk::sim {

// The simulator's log: one line per event, "<local time with milliseconds> <kind> <detail>",
// handed to a sink as soon as it is written. Safe to use from several threads.
class EventLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    explicit EventLog(Sink sink);
    // Writes to `stream` (not owned) and flushes each line, so readers see it at once.
    static EventLog ToStream(std::FILE* stream);

    void Write(std::string_view kind, std::string_view detail);

    // Local time as 2026-12-22T00:00:00.123.
    static std::string Timestamp(std::chrono::system_clock::time_point when);
    // Keeps a logged text on one line: control characters and backslashes are escaped.
    static std::string Escape(std::string_view text);

private:
    std::mutex mutex_;
    Sink sink_;
};

}  // namespace vesk::sim
