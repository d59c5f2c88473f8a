#pragma once

// Collects what the client writes to the "console" logger, split into level, function name
// and message text. ClientTestMain.cpp attaches it once, before any test runs.

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "log/Log.h"

namespace vesk::test {

struct LogLine {
    corvane::log::LogLevel level;
    std::string function;  // qualified name of the function that logged
    std::string text;      // the message after the call-site prefix

    bool operator==(const LogLine& o) const {
        return level == o.level && function == o.function && text == o.text;
    }
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& line) {
    return os << "[" << static_cast<int>(line.level) << "] " << line.function << ": " << line.text;
}

class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<LogLine> lines;
        lines.swap(lines_);
        return lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string payload(msg.payload.data(), msg.payload.size());
        LogLine line{corvane::log::FromSpdlogLevel(msg.level), {}, payload};
        // "<function>()#<line>:  <text>"
        const auto call = payload.find("()#");
        const auto colon = call == std::string::npos ? call : payload.find(":  ", call);
        if (colon != std::string::npos) {
            line.function = payload.substr(0, call);
            line.text = payload.substr(colon + 3);
        }
        lines_.push_back(std::move(line));
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines_;  // guarded by base_sink's mutex_
};

// The capture attached to the "console" logger.
LogCapture& CapturedLog();

}  // namespace vesk::test
