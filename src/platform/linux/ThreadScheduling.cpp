#include "platform/ThreadScheduling.h"

#include <sched.h>

namespace corvane::platform {

void WakeWithoutPreempting() {
    // A batch thread woken is queued behind the running one instead of preempting it. Its
    // share of the processor is unchanged. Best effort: a failure leaves the thread as it was.
    const sched_param normal{};
    sched_setscheduler(0, SCHED_BATCH, &normal);
}

}  // namespace corvane::platform
