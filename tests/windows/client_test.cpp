// The control client on the transport built for Windows, run under Wine against the
// simulated service on loopback.
#include <memory>
#include <string>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "ControlPanel/ControlClient/WebsocketppClient.h"
#include "ServiceTestSupport.h"

using vesk::wintest::Eventually;
using vesk::wintest::SimulatorUri;

namespace {

class NoNotifications final : public vesk::INotificationHandler {
public:
    void OnNotification(const std::string& text) override {
        ADD_FAILURE() << "unexpected notification: " << text;
    }
};

using WindowsClient = vesk::wintest::ServiceTest;

TEST_F(WindowsClient, FillsItsCacheFromTheService) {
    NoNotifications handler;
    // The client holds the transport's only reference, as in the program: its end stops the
    // transport's threads before its cache goes, so no late close is delivered into it.
    vesk::KestorControlClient client(std::make_shared<vesk::WebsocketppClient>(SimulatorUri()),
                                     &handler);  // starts the transport

    const auto poll = [&] {
        client.RequestDevices();
        client.RequestServerInfo();
        if (client.DeviceCount() > 0) {
            client.RequestDeviceInfo(client.HighestDeviceId());
            client.RequestPause(client.HighestDeviceId());
        }
    };
    ASSERT_TRUE(Eventually(poll, [&] {
        return client.DeviceCount() == 1 && !client.ServerVersion().empty() &&
               !client.DeviceSerial(1).empty();
    }));
    EXPECT_EQ(client.HighestDeviceId(), 1);
    EXPECT_EQ(client.ServerVersion(), "4.1.0");
    EXPECT_EQ(client.DeviceSerial(1), "SKT40-21B0473");
    EXPECT_EQ(client.DeviceFirmware(1), "1.7.3");
    EXPECT_FALSE(client.IsPaused(1));

    // A setter reaches the service: its next answer reports the change.
    client.SetPause(1, true);
    EXPECT_TRUE(Eventually([&] { client.RequestPause(1); }, [&] { return client.IsPaused(1); }));
}

}  // namespace
