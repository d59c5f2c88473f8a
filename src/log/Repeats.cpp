/*
 * Decides per key whether a line is let through or only counted, in a table of at most `kKeys`
 * entries that one lock guards for the whole call.
 */
#include "log/Repeats.h"

#include <algorithm>

namespace corvane::log {

std::optional<std::size_t> RepeatGate::Admit(std::string_view key, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return entry.key == key; });
    if (found == entries_.end()) {
        if (entries_.size() == kKeys) {
            // The evicted key loses its held count unreported; if it comes back, it passes at once
            // as new.
            entries_.erase(std::min_element(
                entries_.begin(), entries_.end(),
                [](const Entry& a, const Entry& b) { return a.written < b.written; }));
        }
        entries_.push_back({std::string(key), now, 0});
        return 0;
    }
    // Held-back calls leave `written` alone, so a steady stream still gets through once the
    // interval has passed.
    if (now - found->written < interval_) {
        ++found->held;
        return std::nullopt;
    }
    const std::size_t held = found->held;
    found->written = now;
    found->held = 0;
    return held;
}

std::string MoreTimes(std::size_t held) {
    return held == 0 ? std::string() : fmt::format(" ({} more times)", held);
}

}  // namespace corvane::log
