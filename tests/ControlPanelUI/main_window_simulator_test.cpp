/*
 * Runs the real window and the real websocket client against a simulated service in a child
 * process, and checks what the user sees: tray, tooltip, status lines and balloons. Commands reach
 * the simulator through its standard input, and what it received is read back from its event log.
 * The window's timer is stopped, so the window asks and redraws only when a test calls an update.
 * An answer shows at an update after the one that asked for it, so the tests repeat updates until
 * a condition holds instead of expecting a result at once.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <string>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "ControlPanel/ControlClient/WebsocketppClient.h"
#include "MainWindowTestPeer.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using Peer = MainWindowTestPeer;
using testsupport::TrackingStatus;
using testsupport::TrayIcon;

namespace {

// The simulated tracking service as a separate process on a free port, steered through its
// standard input.
class Simulator {
public:
    // Port 0 lets the system pick a free port, which is then read from the simulator's "listening
    // on" line. If the process does not start or the line does not come, port_ stays 0, and the
    // fixture's SetUp turns that into a test failure.
    Simulator() {
        process_.setProgram(QStringLiteral(VESK_SIMULATOR_PATH));
        process_.setArguments({"--port", "0", "--exit-on-eof", "--log",
                               QString::fromStdString((dir_ / "events.log").string())});
        process_.start();
        if (!process_.waitForStarted(20000)) {
            return;
        }
        QElapsedTimer timer;
        timer.start();
        const QRegularExpression listening("listening on 127\\.0\\.0\\.1:(\\d+)");
        while (port_ == 0 && timer.elapsed() < 20000 && process_.waitForReadyRead(1000)) {
            output_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
            const auto match = listening.match(output_);
            if (match.hasMatch()) {
                port_ = match.captured(1).toInt();
            }
        }
    }
    ~Simulator() {
        process_.closeWriteChannel();  // --exit-on-eof
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    int Port() const { return port_; }
    // Returns once the line is written to the pipe, not once the simulator has acted on it, so
    // callers wait for the effect.
    void Control(const std::string& line) {
        process_.write((line + "\n").c_str());
        process_.waitForBytesWritten(5000);
    }
    std::string Events() const { return testsupport::ReadFile(dir_ / "events.log"); }

private:
    // Declared before process_ and so destroyed after it: the directory holding the log outlives
    // the process that writes there.
    testsupport::TempDir dir_;
    QProcess process_;
    QString output_;
    int port_ = 0;
};

class MainWindowWithSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null window.
        ASSERT_NE(simulator.Port(), 0) << "the simulator did not start";
        const std::string uri = "ws://127.0.0.1:" + std::to_string(simulator.Port());
        window = std::make_unique<MainWindow>([&](vesk::INotificationHandler* handler) {
            auto client = std::make_shared<vesk::KestorControlClient>(
                std::make_shared<vesk::WebsocketppClient>(uri, settings), handler);
            // A plain pointer, so that the fixture does not prolong the client's life; use it only
            // while the window exists.
            this->client = client.get();
            return client;
        });
        Peer::Timer(*window)->stop();  // the test runs the updates
        tray = Peer::Tray(*window);
    }

    // Runs updates, giving the service time to answer in between, until `condition` holds.
    bool UpdateUntil(const std::function<bool()>& condition) {
        // One update is not enough: its requests go out after it has read the cache, so their
        // answers show at a later one. After 200 rounds the condition counts as failed.
        for (int i = 0; i < 200; ++i) {
            Peer::Update(*window);
            if (testsupport::ProcessEventsUntil(condition, 100)) {
                return true;
            }
        }
        return false;
    }
    bool WaitForConnection(bool connected) {
        return testsupport::ProcessEventsUntil([&] { return client->IsConnected() == connected; });
    }
    QString ToolTip() { return TrayIcon(tray)->toolTip(); }

    vesk::TransportSettings settings;  // a test's own, set in its constructor
    // Must stay above window: members are destroyed in reverse order, so the window and its client
    // go while the simulator still runs.
    Simulator simulator;
    vesk::ControlClient* client = nullptr;
    std::unique_ptr<MainWindow> window;
    SystemNotifications* tray = nullptr;
};

TEST_F(MainWindowWithSimulator, PauseAndOutagesEndToEnd) {
    simulator.Control("add 1 SKT40 SN123 2.1");
    // Without a client using the device the tracking line would read "Idle", not "Tracking".
    simulator.Control("clients 1 1");
    ASSERT_TRUE(WaitForConnection(true)) << simulator.Events();

    ASSERT_TRUE(UpdateUntil([&] {
        return ToolTip() == "Corvane tracking device connected" &&
               TrackingStatus(Peer::Settings(*window)) == "Tracking";
    }));
    EXPECT_EQ(testsupport::CameraStatus(Peer::Settings(*window)), "Stereo KT40 connected");

    Peer::Pause(*window)->trigger();
    ASSERT_TRUE(UpdateUntil([&] {
        return ToolTip() == "Tracking paused" &&
               TrackingStatus(Peer::Settings(*window)) == "Paused";
    }));
    EXPECT_EQ(testsupport::ShownTrayImage(tray), TrayImage::Paused);
    EXPECT_EQ(Peer::Pause(*window)->text(), "Resume Tracking");
    // The window shows the choice at the click, before any answer, so only the log proves that the
    // request reached the service.
    EXPECT_NE(simulator.Events().find("SetPause:1,true"), std::string::npos);

    // Past the start-up grace period, so that an outage is announced.
    Peer::Updates(*window, 5);
    ASSERT_EQ(tray->MessagesShown(), 0);

    // Stop comes before drop, so that the client, which keeps retrying, is not let in again
    // between the two.
    simulator.Control("stop");
    simulator.Control("drop");
    ASSERT_TRUE(WaitForConnection(false)) << simulator.Events();
    Peer::Update(*window);
    EXPECT_EQ(tray->MessagesShown(), 1) << "announced at the first update of the outage";
    EXPECT_EQ(ToolTip(), "Corvane Tracking Service is not running");
    EXPECT_EQ(TrackingStatus(Peer::Settings(*window)), "Stopped");
    // The condition is never true, so each round handles events for its full time, giving a
    // repeated balloon the chance to appear.
    for (int i = 0; i < 3; ++i) {
        Peer::Update(*window);
        testsupport::ProcessEventsUntil([] { return false; }, 100);
    }
    EXPECT_EQ(tray->MessagesShown(), 1) << "one balloon per outage";

    simulator.Control("start");
    ASSERT_TRUE(WaitForConnection(true)) << simulator.Events();
    // An update has to see the connection back before the next outage; otherwise that outage would
    // count as the same one and bring no second balloon.
    ASSERT_TRUE(
        UpdateUntil([&] { return ToolTip() != "Corvane Tracking Service is not running"; }));
    EXPECT_EQ(tray->MessagesShown(), 1);

    simulator.Control("stop");
    simulator.Control("drop");
    ASSERT_TRUE(WaitForConnection(false)) << simulator.Events();
    Peer::Update(*window);
    EXPECT_EQ(tray->MessagesShown(), 2) << "a new outage is announced again";
}

class MainWindowWithHangingService : public MainWindowWithSimulator {
protected:
    // Set here because the base's SetUp builds the client from these settings, and the constructor
    // runs before it. The silence limit spans five poll intervals (1000 / 200 ms).
    MainWindowWithHangingService() {
        settings.pollInterval = std::chrono::milliseconds(200);
        settings.retryInterval = std::chrono::milliseconds(200);
        settings.silenceLimit = std::chrono::seconds(1);
    }
    // Counts the connections logged so far, because IsConnected() alone cannot tell a new
    // connection from the old one.
    int Opens() const {
        const std::string events = simulator.Events();
        int opens = 0;
        for (std::size_t at = events.find(" open "); at != std::string::npos;
             at = events.find(" open ", at + 1)) {
            ++opens;
        }
        return opens;
    }
};

// A service whose request handling hangs while it still answers pings is given up on, and
// the next connection to it shows nothing of what the last one reported: the window stops
// claiming that the camera tracks.
TEST_F(MainWindowWithHangingService, StopsClaimingTrackingOnceTheServiceAnswersNothing) {
    simulator.Control("add 1 SKT40 SN123 2.1");
    simulator.Control("clients 1 1");
    ASSERT_TRUE(WaitForConnection(true)) << simulator.Events();
    ASSERT_TRUE(UpdateUntil([&] {
        return TrackingStatus(Peer::Settings(*window)) == "Tracking" &&
               testsupport::CameraStatus(Peer::Settings(*window)) == "Stereo KT40 connected";
    }));
    const int opens = Opens();

    simulator.Control("hang on");
    // Both halves are needed: the old connection still reads as connected until it is given up,
    // and a counted new one may already be gone again. With one open before the hang, this waits
    // for a second.
    ASSERT_TRUE(UpdateUntil([&] { return Opens() > opens && client->IsConnected(); }))
        << simulator.Events();
    Peer::Update(*window);
    EXPECT_NE(TrackingStatus(Peer::Settings(*window)), "Tracking");
    EXPECT_NE(testsupport::CameraStatus(Peer::Settings(*window)), "Stereo KT40 connected");
    EXPECT_NE(ToolTip(), "Corvane tracking device connected");

    simulator.Control("hang off");
    // The device is not added again: the simulator still has it, and answering is all that was
    // missing.
    EXPECT_TRUE(UpdateUntil([&] { return TrackingStatus(Peer::Settings(*window)) == "Tracking"; }));
}

TEST_F(MainWindowWithSimulator, ServiceNotificationReachesTray) {
    ASSERT_TRUE(WaitForConnection(true)) << simulator.Events();

    // The escapes are the UTF-8 bytes of an en dash, which must survive the pipe, the socket and
    // the conversion to QString. No update runs in this test, so the balloon comes from event
    // handling alone.
    simulator.Control("notify Camera unplugged \xE2\x80\x93 check the cable");

    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return tray->MessagesShown() == 1; }));
    EXPECT_EQ(tray->LastMessage().title, "Corvane Tracking Service");
    EXPECT_EQ(tray->LastMessage().text,
              QString::fromUtf8("Camera unplugged \xE2\x80\x93 check the cable"));
}

}  // namespace
