#pragma once

namespace corvane::platform {

// A counter in the kernel that any thread adds to and an event loop waits on: readable while
// not zero, and reading it takes it back to zero. Waking a thread through it leaves the waker
// running, where a socket or a pipe tells the system that the waker is about to wait and so
// hands its core to the woken thread at once.

// The counter's descriptor, non-blocking; -1 where the system has no such counter (Windows)
// or it cannot be made. The caller owns and closes it.
int OpenWakeEvent();

// Adds one; false when that failed.
bool SignalWakeEvent(int descriptor);

}  // namespace corvane::platform
