/*
 * Builds one stamped line per event and passes it to the sink under a mutex. Write does not escape
 * its detail, so callers pass outside text through Escape first.
 */
#include "EventLog.h"

#include <ctime>
#include <utility>

#include <fmt/format.h>

namespace vesk::sim {

EventLog::EventLog(Sink sink) : sink_(std::move(sink)) {}

// The mutex makes the log immovable, so this must return the temporary directly; the stream must
// outlive the log.
EventLog EventLog::ToStream(std::FILE* stream) {
    return EventLog([stream](const std::string& line) {
        std::fputs(line.c_str(), stream);
        std::fputc('\n', stream);
        std::fflush(stream);
    });
}

void EventLog::Write(std::string_view kind, std::string_view detail) {
    std::string line = Timestamp(std::chrono::system_clock::now());
    line += ' ';
    line += kind;
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    // Held while the sink runs, so lines never interleave; a sink must not call Write on the same
    // log.
    std::lock_guard<std::mutex> lock(mutex_);
    sink_(line);
}

std::string EventLog::Timestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // The remainder keeps its sign before 1970: -250 becomes 750.
    return fmt::format("{}.{:03}", text, millis < 0 ? millis + 1000 : millis);
}

std::string EventLog::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be escaped as
        // control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace vesk::sim
