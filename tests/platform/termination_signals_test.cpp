// The end-of-session, Ctrl-C and hang-up signals become a byte on a pipe instead of ending the
// process; a broken pipe does not end it at all.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/TerminationSignals.h"

namespace {

using corvane::platform::CatchTerminationSignals;

bool ReadableWithin(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) == 1 && (entry.revents & POLLIN) != 0;
}

class TerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignal, BecomesAPendingRequestAndTheProcessGoesOn) {
    const auto signals = CatchTerminationSignals();
    ASSERT_NE(signals, nullptr);
    EXPECT_EQ(signals->TakePending(), 0);
    EXPECT_FALSE(ReadableWithin(signals->ReadDescriptor(), 0));

    ASSERT_EQ(raise(GetParam()), 0);  // with the default action this test binary would end
    ASSERT_TRUE(ReadableWithin(signals->ReadDescriptor(), 10000));
    EXPECT_EQ(signals->TakePending(), GetParam());
    EXPECT_EQ(signals->TakePending(), 0) << "a request is taken once";
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM  ? "Terminate"
                                    : info.param == SIGINT ? "Interrupt"
                                                           : "HangUp";
                         });

std::atomic<int> previousHandlerRuns{0};
extern "C" void CountingHandler(int) {
    ++previousHandlerRuns;
}

TEST(TerminationSignals, OneCatcherAtATimeAndTheOldHandlersComeBack) {
    struct sigaction counting {};
    counting.sa_handler = CountingHandler;
    sigemptyset(&counting.sa_mask);
    struct sigaction saved[3]{};
    ASSERT_EQ(sigaction(SIGTERM, &counting, &saved[0]), 0);
    ASSERT_EQ(sigaction(SIGINT, &counting, &saved[1]), 0);
    ASSERT_EQ(sigaction(SIGHUP, &counting, &saved[2]), 0);
    {
        const auto signals = CatchTerminationSignals();
        ASSERT_NE(signals, nullptr);
        EXPECT_EQ(CatchTerminationSignals(), nullptr) << "a second catcher would steal the first's";
        raise(SIGTERM);
        EXPECT_EQ(previousHandlerRuns.load(), 0);
        EXPECT_EQ(signals->TakePending(), SIGTERM);
    }
    raise(SIGTERM);
    raise(SIGINT);
    raise(SIGHUP);
    EXPECT_EQ(previousHandlerRuns.load(), 3);
    EXPECT_NE(CatchTerminationSignals(), nullptr) << "a new catcher can follow the old one";
    sigaction(SIGTERM, &saved[0], nullptr);
    sigaction(SIGINT, &saved[1], nullptr);
    sigaction(SIGHUP, &saved[2], nullptr);
}

// In a child, so the default action can be put back for the other tests and a death by
// SIGPIPE shows as such.
TEST(BrokenPipes, AWriteToAGoneReaderFailsAndTheProcessGoesOn) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        corvane::platform::SurviveBrokenPipes();
        int ends[2];
        if (pipe(ends) != 0) {
            _exit(2);
        }
        close(ends[0]);
        const char byte = 'x';
        const bool failed = write(ends[1], &byte, 1) == -1 && errno == EPIPE;
        _exit(failed ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An ignored signal stays ignored across exec; a caught one does not, so a program started
// from here (a shell, the visualiser) still ends on a broken pipe as it expects.
TEST(BrokenPipes, ProgramsStartedLaterKeepTheDefaultAction) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        corvane::platform::SurviveBrokenPipes();
        execl("/bin/sh", "sh", "-c", "kill -PIPE $$; exit 0", static_cast<char*>(nullptr));
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

}  // namespace
