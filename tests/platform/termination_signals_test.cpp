// The end-of-session and Ctrl-C signals become a byte on a pipe instead of ending the process.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>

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

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? "Terminate" : "Interrupt";
                         });

std::atomic<int> previousHandlerRuns{0};
extern "C" void CountingHandler(int) {
    ++previousHandlerRuns;
}

TEST(TerminationSignals, OneCatcherAtATimeAndTheOldHandlersComeBack) {
    struct sigaction counting {};
    counting.sa_handler = CountingHandler;
    sigemptyset(&counting.sa_mask);
    struct sigaction saved[2] {};
    ASSERT_EQ(sigaction(SIGTERM, &counting, &saved[0]), 0);
    ASSERT_EQ(sigaction(SIGINT, &counting, &saved[1]), 0);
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
    EXPECT_EQ(previousHandlerRuns.load(), 2);
    EXPECT_NE(CatchTerminationSignals(), nullptr) << "a new catcher can follow the old one";
    sigaction(SIGTERM, &saved[0], nullptr);
    sigaction(SIGINT, &saved[1], nullptr);
}

}  // namespace
