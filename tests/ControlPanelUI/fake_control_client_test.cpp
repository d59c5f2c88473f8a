// The user-interface tests trust FakeControlClient to read and send as the real client does;
// these cases keep the two from drifting apart.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "FakeControlClient.h"

namespace {

// A transport that only records what it is asked to send, and hands it on while connected.
class RecordingSocket : public vesk::SocketClient {
public:
    bool Connect() override { return connected; }
    void Start() override {}
    void SetMessageHandler(std::function<void(const std::string&)>) override {}
    bool IsConnected() override { return connected; }
    bool Send(const std::string& message) override {
        sent.push_back(message);
        return connected;
    }
    bool connected = true;
    std::vector<std::string> sent;
};

// Everything a reader reports, as one comparable text.
std::string Readings(vesk::ControlClient& client, int id) {
    const vesk::MaskConfig mask = client.ImageMask();
    std::string ids;
    for (const int each : client.DeviceIds()) {
        ids += std::to_string(each) + " ";
    }
    return "allow images " + std::to_string(client.AllowImages()) + ", version '" +
           client.ServerVersion() + "', devices " + std::to_string(client.DeviceCount()) +
           " [" + ids + "], highest " + std::to_string(client.HighestDeviceId()) +
           ", paused " + std::to_string(client.IsPaused(id)) + ", streaming " +
           std::to_string(client.IsStreaming(id)) + ", clients " +
           std::to_string(client.ClientCount(id)) + ", orientation " +
           vesk::ToString(client.DeviceOrientation(id)) + ", hardware '" +
           client.DeviceHardware(id) + "', serial '" + client.DeviceSerial(id) +
           "', firmware '" + client.DeviceFirmware(id) + "', mask " +
           std::to_string(mask.lower) + " " + std::to_string(mask.upper) + " " +
           std::to_string(mask.left) + " " + std::to_string(mask.right) + ", exposure " +
           std::to_string(client.Exposure()) + ", pulse width " +
           std::to_string(client.LedPulseWidth());
}

// Every request and every setter the user interface calls, on either client.
void CallEverySender(vesk::ControlClient& client) {
    client.RequestDevices();
    client.RequestDeviceInfo(4);
    client.RequestCameraOrientation(4);
    client.RequestAllowImages();
    client.RequestPause(4);
    client.RequestServerInfo();
    client.RequestImageMask(4);
    client.RequestExposure();
    client.RequestPulseWidth();
    client.SetAllowImages(true);
    client.SetAllowImages(false);
    client.SetPause(4, true);
    client.SetPause(4, false);
    client.SetCameraOrientation(4, vesk::CameraOrientation::Automatic);
    client.SetCameraOrientation(4, vesk::CameraOrientation::FixedNormal);
    client.SetCameraOrientation(4, vesk::CameraOrientation::FixedInverted);
}

class FakeControlClientMatchesTheRealOne : public ::testing::Test {
protected:
    std::shared_ptr<RecordingSocket> socket = std::make_shared<RecordingSocket>();
    vesk::KestorControlClient real{socket, nullptr};
    FakeControlClient fake;
};

TEST_F(FakeControlClientMatchesTheRealOne, FreshCacheAndUnknownIdsReadTheSame) {
    for (const int id : {0, 1, 7, -1}) {
        EXPECT_EQ(Readings(fake, id), Readings(real, id)) << "device " << id;
    }
}

// The same texts, and the same cache afterwards, with the connection up and down.
TEST_F(FakeControlClientMatchesTheRealOne, RequestsAndSettersSendTheSameTexts) {
    for (const bool connected : {false, true}) {
        socket->connected = connected;
        fake.connected = connected;
        socket->sent.clear();
        fake.sent.clear();
        CallEverySender(real);
        CallEverySender(fake);
        EXPECT_EQ(fake.sent, socket->sent);
        EXPECT_EQ(Readings(fake, 4), Readings(real, 4)) << "connected " << connected;
    }
}

}  // namespace
