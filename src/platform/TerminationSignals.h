#pragma once

#include <memory>

namespace corvane::platform {

// Turns the requests to end the process that arrive as signals (SIGTERM at the end of a
// desktop session, SIGINT for Ctrl-C, SIGHUP when the terminal goes) into a byte on a pipe, so the
// event loop can end the program the orderly way. The handler itself only writes that byte. One
// object at a time; destroying it puts the previous handlers back.
class TerminationSignals {
public:
    virtual ~TerminationSignals() = default;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Becomes readable when a request has arrived; watched by the event loop.
    virtual int ReadDescriptor() const = 0;
    // Takes the pending requests off the pipe; the number of the last signal, or 0 if none.
    virtual int TakePending() = 0;

protected:
    TerminationSignals() = default;
};

// Null where the platform has no such signals (Windows: the end of a session reaches a GUI
// program as window messages, which Qt answers itself) or when they cannot be caught, and
// while another object exists.
std::unique_ptr<TerminationSignals> CatchTerminationSignals();

// A write to a pipe or socket whose reader has gone (the console of `panel | head -1`, a
// launcher that closed its end) then fails with an error instead of ending the process with
// SIGPIPE. Programs this process starts still get the default action. No-op on Windows.
void SurviveBrokenPipes();

}  // namespace corvane::platform
