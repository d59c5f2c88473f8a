/*
 * Wraps a Linux eventfd as a wake-up: signals add to one counter, so several before a read merge.
 */
#include "platform/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace corvane::platform {

int OpenWakeEvent() {
    return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

bool SignalWakeEvent(int descriptor) {
    const std::uint64_t one = 1;
    return write(descriptor, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

}  // namespace corvane::platform
