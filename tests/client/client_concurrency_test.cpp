// The user interface reads the cache while the network thread applies responses: every
// reader must see a response either not yet applied or applied in full.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "FakeSocket.h"

namespace vesk {
namespace {

// A writer thread delivers 10000 rounds of messages through the fake socket while the test's own
// thread reads the cache and sends requests through the same client. The delivered values are
// chosen so that a mixture of two responses can be recognised, and each mixture adds to a counter.
// Once the writer is joined, the last round fixes the final state, which is then compared exactly.
// The handler's counter is atomic, so it may be raised on the delivering thread.
class CountingHandler : public INotificationHandler {
public:
    virtual ~CountingHandler() = default;
    void OnNotification(const std::string& text) override {
        if (text == "tick") {
            ++count;
        }
    }
    std::atomic<int> count{0};
};

TEST(ClientConcurrency, ReadersSeeWholeResponsesWhileTheNetworkThreadWrites) {
    constexpr int kRounds = 10000;
    auto socket = std::make_shared<test::FakeSocket>();
    // Declared before the client, so it is destroyed after the client that was given its address.
    CountingHandler handler;
    KestorControlClient client(socket, &handler);

    const std::string pair =
        R"({"request":"GetDevices","value":[{"id":1,"type":"SKT40"},{"id":2,"type":"VMC"}]})";
    const std::string single = R"({"request":"GetDevices","value":[{"id":3,"type":"Tiv"}]})";
    const std::set<int> pairIds{1, 2};
    const std::set<int> singleIds{3};

    std::atomic<bool> done{false};
    std::thread network([&] {
        for (int i = 0; i < kRounds; ++i) {
            // k runs from 0 to 6. All four mask sides get the same k, so unequal sides mean two
            // masks were mixed.
            const int k = i % 7;
            // The last round is 9999, an odd number, so the single list is the one left at the
            // end.
            socket->Deliver(i % 2 == 0 ? pair : single);
            socket->Deliver(fmt::format(
                R"({{"request":"GetImageMask","value":{{"lower":{0},"upper":{0},"left":{0},"right":{0}}}}})",
                k));
            // The id cycles through 1, 2 and 3 whichever list is current: round 1 reports on
            // device 2 while only device 3 is listed.
            socket->Deliver(fmt::format(
                R"({{"request":"GetPause:{0}","value":{{"device_id":{0},"paused":{1}}}}})",
                1 + i % 3, i % 4 < 2));
            socket->Deliver(fmt::format(
                R"({{"request":"GetDeviceInfo:3","value":{{"device_id":3,"device_hardware":"Tiv",)"
                R"("device_serial":"serial-{0}","device_firmware":"fw-{0}"}}}})",
                i));
            socket->Deliver(fmt::format(
                R"({{"request":"GetServerInfo","value":{{"server_version":"v{}"}}}})", i));
            socket->Deliver(fmt::format("Exposure={}", k));
            socket->Deliver(R"({"notification":"tick"})");
        }
        done = true;
    });

    int torn = 0;
    int reads = 0;
    // The second condition forces one full pass even if the writer finishes first; otherwise a
    // torn count of 0 could mean that nothing was read.
    while (!done || reads == 0) {
        const MaskConfig mask = client.ImageMask();
        if (mask.lower != mask.upper || mask.lower != mask.left || mask.lower != mask.right) {
            ++torn;
        }
        const std::set<int> ids = client.DeviceIds();
        if (!ids.empty() && ids != pairIds && ids != singleIds) {
            ++torn;
        }
        const float exposure = client.Exposure();
        if (exposure < 0.0f || exposure > 6.0f) {
            ++torn;
        }
        const std::string serial = client.DeviceSerial(3);
        // "Unknown" is the answer when device 3 is not listed. A list entry carries no serial, so
        // an empty one is accepted too.
        if (serial != "Unknown" && serial != "" && serial.rfind("serial-", 0) != 0) {
            ++torn;
        }
        // The rest only has to be race-free; their values change between two calls.
        client.DeviceCount();
        client.HighestDeviceId();
        client.IsPaused(1);
        client.IsStreaming(2);
        client.ClientCount(3);
        client.DeviceOrientation(1);
        client.DeviceHardware(2);
        client.DeviceFirmware(3);
        client.ServerVersion();
        client.AllowImages();
        client.LedPulseWidth();
        // Requests go out from this thread at the same time.
        client.RequestPause(client.HighestDeviceId());
        ++reads;
    }
    // The loop above counts instead of asserting: a fatal assertion there would leave the function
    // with the thread still joinable, which ends the program.
    network.join();

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(handler.count.load(), kRounds);
    EXPECT_EQ(client.ServerVersion(), fmt::format("v{}", kRounds - 1));
    EXPECT_EQ(client.DeviceIds(), singleIds);
    // Each pass sends one request, whatever id it read, so the two counts must match.
    EXPECT_EQ(socket->Sent().size(), static_cast<std::size_t>(reads));
}

}  // namespace
}  // namespace vesk
