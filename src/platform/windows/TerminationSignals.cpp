#include "platform/TerminationSignals.h"

namespace corvane::platform {

// A GUI-subsystem program gets no console signals; the end of the session arrives as window
// messages, which Qt turns into the end of its event loop itself.
std::unique_ptr<TerminationSignals> CatchTerminationSignals() {
    return nullptr;
}

// Windows has no SIGPIPE: a write to a closed pipe only fails.
void SurviveBrokenPipes() {}

}  // namespace corvane::platform
