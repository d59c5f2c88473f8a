// What the transport costs while the service is away: the threads that exist and what each
// refused attempt allocates. Its own program, as it counts every allocation of the process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include "ControlPanel/ControlClient/WebsocketppClient.h"
#include "TestSupport.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Not inlined, so the compiler does not pair the allocation it sees with free.
__attribute__((noinline)) void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

__attribute__((noinline)) void* operator new[](std::size_t size) {
    return ::operator new(size);
}

__attribute__((noinline)) void operator delete(void* block) noexcept {
    std::free(block);
}

__attribute__((noinline)) void operator delete[](void* block) noexcept {
    std::free(block);
}

__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace vesk {
namespace {

std::size_t ThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// An address on loopback where connects are refused: the port is bound, and so kept from
// other programs, but nothing listens on it.
class ServiceAway : public ::testing::Test {
protected:
    void SetUp() override {
        port_.open(asio::ip::tcp::v4());
        port_.bind({asio::ip::address_v4::loopback(), 0});
    }

    std::string Uri() const {
        return "ws://127.0.0.1:" + std::to_string(port_.local_endpoint().port());
    }

    static TransportSettings Quick() {
        TransportSettings settings;
        settings.retryInterval = std::chrono::milliseconds(10);
        return settings;
    }

    asio::io_context io_;
    asio::ip::tcp::socket port_{io_};
};

// Trying adds the keeper to the network thread, and no third thread to look the numeric
// address up at every attempt. (Counted from the network thread's start on, as a sanitizer
// starts a thread of its own with the first one the program makes.)
TEST_F(ServiceAway, OnlyTheKeeperAndTheNetworkThreadExist) {
    WebsocketppClient client(Uri(), Quick());
    const std::size_t before = ThreadCount();
    client.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.FailedAttempts() >= 3; }));
    EXPECT_EQ(ThreadCount(), before + 1);
    EXPECT_FALSE(client.IsConnected());
}

// Once the first attempts have made what is kept from one to the next, a refused attempt
// allocates nothing: the socket is opened, connected, refused and closed.
TEST_F(ServiceAway, ARefusedAttemptAllocatesNothing) {
    WebsocketppClient client(Uri(), Quick());
    client.Start();
    std::size_t until = 3;
    const std::function<bool()> failedEnough = [&] { return client.FailedAttempts() >= until; };
    ASSERT_TRUE(testsupport::WaitUntil(failedEnough));
    const std::size_t allocations = g_allocations.load();
    until = client.FailedAttempts() + 20;
    ASSERT_TRUE(testsupport::WaitUntil(failedEnough));
    EXPECT_EQ(g_allocations.load() - allocations, 0u) << "over 20 refused attempts";
}

// A service that stops accepting lets the kernel drop new connects once its queue is full: the
// attempt is given up after the connect time-out, not waited on for ever, and the next one
// is made.
TEST(ServiceNotAccepting, AConnectLeftUnansweredIsGivenUp) {
    asio::io_context io;
    asio::ip::tcp::acceptor service(io);
    service.open(asio::ip::tcp::v4());
    service.bind({asio::ip::address_v4::loopback(), 0});
    service.listen(0);
    // Takes the one place in the queue of connections waiting to be accepted.
    asio::ip::tcp::socket waiting(io);
    waiting.connect(service.local_endpoint());

    TransportSettings settings;
    settings.retryInterval = std::chrono::milliseconds(10);
    settings.connectTimeout = std::chrono::milliseconds(100);
    WebsocketppClient client("ws://127.0.0.1:" + std::to_string(service.local_endpoint().port()),
                             settings);
    client.Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return client.FailedAttempts() >= 2; }));
    EXPECT_FALSE(client.IsConnected());
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
    // At the default level, as users run it: a debug line per attempt is not what is counted.
    const testsupport::TempDir logs;
    setenv("KESTOR_LOGDIR", logs.Path().c_str(), 1);
    unsetenv("KESTOR_LOG_LEVEL");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
