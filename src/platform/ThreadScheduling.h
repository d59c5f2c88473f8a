#pragma once

namespace corvane::platform {

// Asks that the calling thread, once woken, wait for the thread running on the core to give it
// up rather than take the core over: for a background thread that another thread wakes with
// work that is not urgent to the microsecond. A hint only: the scheduler may still let it
// preempt its waker. Linux: the batch policy. Elsewhere nothing.
void WakeWithoutPreempting();

}  // namespace corvane::platform
