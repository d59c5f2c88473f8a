#include "platform/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>

#include "platform/linux/FileDescriptor.h"

namespace corvane::platform {

namespace {

// The write end, for the handler; -1 while no object exists.
std::atomic<int> handlerWriteEnd{-1};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Does nothing: a caught signal, unlike an ignored one, is back to its default action in the
// programs started from here.
extern "C" void OnBrokenPipe(int) {}

extern "C" void OnTerminationSignal(int signal) {
    const int savedErrno = errno;
    const int fd = handlerWriteEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a request: losing this one changes nothing.
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

class PosixTerminationSignals final : public TerminationSignals {
public:
    PosixTerminationSignals(int readEnd, int writeEnd) : readEnd_(readEnd), writeEnd_(writeEnd) {}

    bool Install() {
        int expected = -1;
        if (!handlerWriteEnd.compare_exchange_strong(expected, writeEnd_.get())) {
            return false;
        }
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            if (sigaction(kSignals[i], &action, &previous_[i]) != 0) {
                Restore(i);
                handlerWriteEnd = -1;
                return false;
            }
            installed_ = i + 1;
        }
        return true;
    }

    ~PosixTerminationSignals() override {
        if (installed_ > 0) {
            Restore(installed_);
            handlerWriteEnd = -1;
        }
    }

    int ReadDescriptor() const override { return readEnd_.get(); }

    int TakePending() override {
        int last = 0;
        unsigned char buffer[64];
        ssize_t got;
        while ((got = read(readEnd_.get(), buffer, sizeof buffer)) > 0) {
            last = buffer[got - 1];
        }
        return last;
    }

private:
    void Restore(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            sigaction(kSignals[i], &previous_[i], nullptr);
        }
        installed_ = 0;
    }

    // Closed only after the handlers are gone, so none writes to a closed or reused descriptor.
    const FileDescriptor readEnd_;
    const FileDescriptor writeEnd_;
    struct sigaction previous_[std::size(kSignals)] {};
    std::size_t installed_ = 0;
};

}  // namespace

std::unique_ptr<TerminationSignals> CatchTerminationSignals() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    auto signals = std::make_unique<PosixTerminationSignals>(ends[0], ends[1]);
    if (!signals->Install()) {
        return nullptr;
    }
    return signals;
}

void SurviveBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = OnBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace corvane::platform
