// The transport built for Windows, run under Wine against the simulated service on loopback.
#include <mutex>
#include <string>
#include <vector>

#include "ControlPanel/ControlClient/WebsocketppClient.h"
#include "ServiceTestSupport.h"

using vesk::wintest::Eventually;
using vesk::wintest::SimulatorUri;

namespace {

using WindowsTransport = vesk::wintest::ServiceTest;

TEST_F(WindowsTransport, ExchangesTextsWithTheService) {
    // Declared first: the network thread may deliver until the transport is destroyed.
    std::mutex mutex;
    std::vector<std::string> received;
    vesk::WebsocketppClient socket(SimulatorUri());
    socket.SetMessageHandler([&](const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(message);
    });
    EXPECT_FALSE(socket.Send("GetDevices")) << "nothing is sent before a connection";
    socket.Start();

    ASSERT_TRUE(Eventually([] {}, [&] { return socket.IsConnected(); }));
    ASSERT_TRUE(Eventually([&] { socket.Send("GetDevices"); },
                           [&] {
                               std::lock_guard<std::mutex> lock(mutex);
                               return !received.empty();
                           }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(received.front().find("\"request\":\"GetDevices\""), std::string::npos)
        << received.front();
    EXPECT_NE(received.front().find("\"type\":\"SKT40\""), std::string::npos) << received.front();
}

}  // namespace
