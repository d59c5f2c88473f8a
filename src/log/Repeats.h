#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/Log.h"

namespace corvane::log {

// Lets the first of a run of recurring lines through and holds back the rest, letting one
// through again at most once an interval with the number held back, so an error that comes
// back every second costs a line a minute. Lines are told apart by a key, usually their text.
// Safe to use from any thread.
class RepeatGate {
public:
    using Clock = std::chrono::steady_clock;

    explicit RepeatGate(Clock::duration interval = std::chrono::minutes(1)) : interval_(interval) {}
    RepeatGate(const RepeatGate&) = delete;
    RepeatGate& operator=(const RepeatGate&) = delete;

    // Nothing when the line is to be held back; else how many were held back since it was
    // last let through.
    std::optional<std::size_t> Admit(std::string_view key, Clock::time_point now = Clock::now());

private:
    struct Entry {
        std::string key;
        Clock::time_point written;
        std::size_t held = 0;
    };
    // Enough for every error a client has; the oldest goes first beyond it.
    static constexpr std::size_t kKeys = 16;

    const Clock::duration interval_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// " (N more times)" after a line that was held back N times meanwhile, else nothing.
std::string MoreTimes(std::size_t held);

namespace detail {

template <typename... Args>
void LogAtGated(RepeatGate& gate, Logger& logger, LogLevel level, std::string_view file,
                std::string_view pretty, int line, fmt::format_string<Args...> format,
                Args&&... args) {
    fmt::basic_memory_buffer<char, 250> text;
    fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
    const std::string_view message(text.data(), text.size());
    const std::optional<std::size_t> held = gate.Admit(message);
    if (held) {
        LogAt(logger, level, file, pretty, line, "{}{}", message, MoreTimes(*held));
    }
}

}  // namespace detail
}  // namespace corvane::log

// LOG_AT for a line that may recur: the same text again within `gate`'s interval is held back
// and counted, and the next one let through says how many were.
#define LOG_AT_GATED(gate, level, ...)                                                           \
    do {                                                                                         \
        const ::corvane::log::LogLevel corvaneLevel_ = (level);                                  \
        ::corvane::log::Logger& corvaneLogger_ = ::corvane::log::detail::ConsoleLogger();        \
        if (corvaneLogger_.ShouldLog(corvaneLevel_)) {                                           \
            ::corvane::log::detail::LogAtGated((gate), corvaneLogger_, corvaneLevel_,            \
                                               ::corvane::log::detail::SourceFileName(__FILE__), \
                                               CORVANE_LOG_PRETTY_FUNCTION, __LINE__,            \
                                               __VA_ARGS__);                                     \
        }                                                                                        \
    } while (false)
