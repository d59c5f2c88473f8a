#include "platform/WakeEvent.h"

namespace corvane::platform {

// Posting to the event loop wakes it through its completion port, which holds no lock of the
// loop's while it does: nothing to add.
int OpenWakeEvent() {
    return -1;
}

bool SignalWakeEvent(int) {
    return false;
}

}  // namespace corvane::platform
