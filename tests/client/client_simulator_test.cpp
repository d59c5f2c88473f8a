// The client on the real WebSocket transport against the simulated tracking service.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../simulator/SimProcess.h"
#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "ControlPanel/ControlClient/WebsocketppClient.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Runs the control client over a real WebSocket connection against a simulator process that is
// started anew for each test. Control changes the simulator's state and waits until the simulator
// has logged the command, so that later requests meet the new state. The answers to the client's
// requests fill its cache some time later, so the tests poll the getters with Eventually. Requests
// are answered in order, and seeing the last answer therefore stands for the earlier ones. The
// client is given a pointer to the handler, which collects notification texts under a lock and has
// to outlive the client.
class WaitingHandler : public INotificationHandler {
public:
    virtual ~WaitingHandler() = default;

    void OnNotification(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(text);
        arrived_.notify_all();
    }

    // Returns a copy of the texts received so far once there are at least `count`. Texts that came
    // before the call count too, because the predicate is tested before the first wait. After 10
    // seconds it returns what there is, so a missing text fails the caller's comparison instead of
    // hanging.
    std::vector<std::string> WaitForTexts(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, 10s, [&] { return texts_.size() >= count; });
        return texts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> texts_;
};

// Polls until `done` holds; the generous limit only keeps a broken build from hanging.
bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is tested before the deadline, so one that already holds returns without
    // sleeping. A call of `done` that blocks is not cut short.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class ClientOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, so runs side by side do not collide; the port
        // really in use is asked for below.
        sim_ = std::make_unique<test::SimProcess>(VESK_SIMULATOR_BINARY,
                                                  std::vector<std::string>{"--port", "0"});
        ASSERT_TRUE(sim_->Started());
        const int port = sim_->Port();
        ASSERT_GT(port, 0);
        uri_ = "ws://127.0.0.1:" + std::to_string(port);
    }

    // Sends a control line and waits until the simulator has run it.
    void Control(const std::string& line) {
        // Counted before the command is written: a quick outcome would otherwise fall before the
        // starting point and be missed, and an older command's line could be taken for this one's.
        const std::size_t from = sim_->Lines().size();
        sim_->Write(line);
        std::string outcome;
        const bool ran = Eventually([&] {
            const std::vector<std::string> lines = sim_->Lines();
            for (std::size_t i = from; i < lines.size(); ++i) {
                // Either kind of line ends the wait, so a rejected command fails at once with the
                // simulator's own words rather than after 10 seconds.
                if (lines[i].find(" control ") != std::string::npos ||
                    lines[i].find(" error ") != std::string::npos) {
                    outcome = lines[i];
                    return true;
                }
            }
            return false;
        });
        ASSERT_TRUE(ran) << line;
        ASSERT_NE(outcome.find(" control "), std::string::npos) << line << ": " << outcome;
    }

    void Connect() {
        // Tests call this inside ASSERT_NO_FATAL_FAILURE, because a fatal assertion here leaves
        // only this helper and not the test body.
        client_ = std::make_unique<KestorControlClient>(std::make_shared<WebsocketppClient>(uri_),
                                                        &handler_);
        ASSERT_TRUE(Eventually([this] { return client_->IsConnected(); }));
    }

    // Also runs when SetUp failed before there was a client; resetting the empty pointer does
    // nothing then.
    void TearDown() override {
        client_.reset();  // before the handler and the simulator go
    }

    std::unique_ptr<test::SimProcess> sim_;
    std::string uri_;
    WaitingHandler handler_;
    std::unique_ptr<KestorControlClient> client_;
};

TEST_F(ClientOnSimulator, OneBatchOfRequestsFillsTheCache) {
    // The device present from the start has to go, since the cache is later compared with exactly
    // {7}.
    Control("remove 1");
    Control("add 7 VMC VMC-0007 2.4.1");
    Control("orientation 7 fixed-inverted");
    Control("pause 7 on");
    Control("clients 7 2");
    Control("streaming 7 on");
    Control("version 9.8.7");
    Control("allow-images off");
    Control("exposure 8000");
    Control("pulse-width 120.5");
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Applied by the service before it answers the request that follows on the connection.
    client_->SetImageMask(7, MaskConfig{0.25f, 0.75f, 0.125f, 0.5f});

    // The requests go out back to back. The pulse width has to stay last, because the wait below
    // watches only for its answer.
    client_->RequestDevices();
    client_->RequestAllowImages();
    client_->RequestServerInfo();
    client_->RequestPause(7);
    client_->RequestDeviceInfo(7);
    client_->RequestCameraOrientation(7);
    client_->RequestImageMask(7);
    client_->RequestExposure();
    client_->RequestPulseWidth();
    // The service answers in order, so the last answer means all have been applied.
    ASSERT_TRUE(Eventually([this] { return client_->LedPulseWidth() != 0.0f; }));

    EXPECT_EQ(client_->DeviceIds(), std::set<int>{7});
    EXPECT_EQ(client_->HighestDeviceId(), 7);
    EXPECT_FALSE(client_->AllowImages());
    EXPECT_EQ(client_->ServerVersion(), "9.8.7");
    EXPECT_TRUE(client_->IsPaused(7));
    EXPECT_TRUE(client_->IsStreaming(7));
    EXPECT_EQ(client_->ClientCount(7), 2);
    EXPECT_EQ(client_->DeviceOrientation(7), CameraOrientation::FixedInverted);
    EXPECT_EQ(client_->DeviceHardware(7), "VMC");
    EXPECT_EQ(client_->DeviceSerial(7), "VMC-0007");
    EXPECT_EQ(client_->DeviceFirmware(7), "2.4.1");
    const MaskConfig mask = client_->ImageMask();
    // These fractions are exact in binary floating point, so plain equality holds after the trip
    // through the service.
    EXPECT_EQ(mask.lower, 0.25f);
    EXPECT_EQ(mask.upper, 0.75f);
    EXPECT_EQ(mask.left, 0.125f);
    EXPECT_EQ(mask.right, 0.5f);
    EXPECT_EQ(client_->Exposure(), 8000.0f);
    EXPECT_EQ(client_->LedPulseWidth(), 120.5f);
}

TEST_F(ClientOnSimulator, NotificationReachesTheHandlerWithItsExactText) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The colon, quotes and comma would show up any mistake in quoting or splitting the text on
    // its way.
    const std::string text = "Camera unplugged: check the \"USB\" cable, then retry";
    Control("notify " + text);
    EXPECT_EQ(handler_.WaitForTexts(1), std::vector<std::string>{text});
}

// Nothing the service said on a connection that ended is shown as current on the next one
// before it has answered.
TEST_F(ClientOnSimulator, AReconnectShowsNothingOfThePreviousConnection) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    client_->RequestDevices();
    client_->RequestServerInfo();
    // The version was requested after the devices, so once it is there the device count can be
    // checked without another wait.
    ASSERT_TRUE(Eventually([this] { return !client_->ServerVersion().empty(); }));
    ASSERT_EQ(client_->DeviceCount(), 1u);

    Control("drop");
    // The keeper makes the next connection only once the last one has ended.
    const auto opens = [this] {
        const std::vector<std::string> lines = sim_->Lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(" open ") != std::string::npos;
        });
    };
    // IsConnected alone could still be reporting the old connection; the second " open " line
    // shows that a new one was made.
    ASSERT_TRUE(Eventually([&] { return opens() >= 2 && client_->IsConnected(); }));
    EXPECT_EQ(client_->DeviceCount(), 0u);
    EXPECT_EQ(client_->ServerVersion(), "");
    client_->RequestDevices();
    EXPECT_TRUE(Eventually([this] { return client_->DeviceCount() == 1; }));
}

TEST_F(ClientOnSimulator, SetPauseChangesWhatTheNextPauseRequestReports) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    client_->RequestDevices();
    ASSERT_TRUE(Eventually([this] { return client_->DeviceCount() == 1; }));
    const int id = client_->HighestDeviceId();
    client_->RequestPause(id);
    client_->RequestServerInfo();  // answered after the pause, so it marks the pause as seen
    ASSERT_TRUE(Eventually([this] { return !client_->ServerVersion().empty(); }));
    ASSERT_FALSE(client_->IsPaused(id));

    client_->SetPause(id, true);
    client_->RequestPause(id);
    EXPECT_TRUE(Eventually([&] { return client_->IsPaused(id); }));

    // Going back to unpaused shows that the cached value follows the service in both directions.
    client_->SetPause(id, false);
    client_->RequestPause(id);
    EXPECT_TRUE(Eventually([&] { return !client_->IsPaused(id); }));
}

}  // namespace
}  // namespace vesk
