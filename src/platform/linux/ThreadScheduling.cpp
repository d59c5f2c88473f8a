#include "platform/ThreadScheduling.h"

#include <sched.h>

namespace corvane::platform {

void WakeWithoutPreempting() {
    // A woken batch thread is not meant to preempt the running one, though some kernels'
    // schedulers still let it now and then. Its share of the processor is unchanged. Best
    // effort: a failure leaves the thread as it was.
    const sched_param normal{};
    sched_setscheduler(0, SCHED_BATCH, &normal);
}

}  // namespace corvane::platform
