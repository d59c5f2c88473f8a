/*
 * Leaves Windows thread scheduling as it is: the call does nothing.
 */
#include "platform/ThreadScheduling.h"

namespace corvane::platform {

void WakeWithoutPreempting() {}

}  // namespace corvane::platform
