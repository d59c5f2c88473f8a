#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../client/FakeSocket.h"
#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "FakeControlClient.h"
#include "LauncherTestSupport.h"
#include "MainWindowFixture.h"
#include "MainWindowTestPeer.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using Peer = MainWindowTestPeer;
using testsupport::CameraStatus;
using testsupport::ShownTrayImage;
using testsupport::TrackingStatus;
using testsupport::TrayIcon;

namespace {

// The log's line end: spdlog writes the platform's own.
#if defined(_WIN32)
const std::string kLogLineEnd = "\r\n";
#else
const std::string kLogLineEnd = "\n";
#endif

const QString kServiceNotConnected = "Corvane tracking service not connected";
const QString kNotRunning = "Corvane Tracking Service is not running";
const QString kDeviceNotConnected = "Corvane tracking device not connected";
const QString kDeviceConnected = "Corvane tracking device connected";
const QString kTrackingPaused = "Tracking paused";

class MainWindowTest : public MainWindowWithFakeClient {
protected:
    void Update(int count = 1) { Peer::Updates(*window, count); }
    SystemNotifications* Tray() { return Peer::Tray(*window); }
    SettingsWindow* Settings() { return Peer::Settings(*window); }
    QString ToolTip() { return TrayIcon(Tray())->toolTip(); }
    int Balloons() { return Tray()->MessagesShown(); }

    void Connect(std::map<int, FakeControlClient::Device> devices = {}) {
        fake->connected = true;
        fake->devices = std::move(devices);
    }
};

TEST_F(MainWindowTest, StartsWithTrayMenuAndTimer) {
    QMenu* menu = TrayIcon(Tray())->contextMenu();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* action : menu->actions()) {
        entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    EXPECT_EQ(entries, (QStringList{"Open Visualizer", "---", "Open Control Panel",
                                    "Pause Tracking", "---", "Quit Control Panel"}));
    EXPECT_EQ(menu->actions()[3], Peer::Pause(*window)) << "the menu holds the window's actions";

    EXPECT_EQ(ShownTrayImage(Tray()), TrayImage::NotConnected);
    EXPECT_EQ(ToolTip(), kServiceNotConnected);
    EXPECT_TRUE(TrayIcon(Tray())->isVisible());
    EXPECT_FALSE(Settings()->isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_EQ(Peer::Timer(*window)->interval(), 1000);

    // Names that style sheets and the desktop-level tests find the objects by, and the frame
    // the settings window only has through the main window's style sheet.
    EXPECT_EQ(window->objectName(), "MainWindow");
    EXPECT_EQ(Tray()->objectName(), "SystemNotifications");
    EXPECT_EQ(Tray()->parent(), window.get());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Settings()->parent(), nullptr);
    EXPECT_EQ(Settings()->styleSheet(),
              "QWidget#borderWidget{border: 1px solid black; margin: 0px;}");
}

// The settings window, the only window a user sees, carries the program's own mark rather
// than a tray state picture.
TEST_F(MainWindowTest, WindowsShowTheApplicationIcon) {
    // Pixmaps hold premultiplied pixels: compare in that form.
    const auto premultiplied = [](const QImage& image) {
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const QImage shown = premultiplied(Settings()->windowIcon().pixmap(64, 64).toImage());
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown, premultiplied(QImage(":/images/app_icon.png")));
    const QImage tray = premultiplied(TrayIcon(Tray())->icon().pixmap(64, 64).toImage());
    EXPECT_NE(shown, tray);
}

// The timer drives the updates: left to the event loop, the window sends its requests itself.
TEST(MainWindowTimer, UpdatesOnItsOwn) {
    FakeControlClient* fake = nullptr;
    MainWindow window([&](vesk::INotificationHandler* handler) {
        auto client = std::make_shared<FakeControlClient>(handler);
        fake = client.get();
        return client;
    });
    EXPECT_TRUE(fake->sent.empty()) << "nothing is requested before the first tick";
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return !fake->sent.empty(); }));
}

TEST_F(MainWindowTest, SendsSevenRequestsForHighestDeviceInOrder) {
    Connect({{2, {}}, {5, {}}});

    Update();

    const std::vector<std::string> tick = {
        "GetDevices",      "GetAllowImages",         "GetServerInfo", "GetPause:5",
        "GetDeviceInfo:5", "GetCameraOrientation:5", "GetImageMask:5"};
    EXPECT_EQ(fake->SentStartingWith("Get"), tick);
    // As one batch, so the transport wakes its network thread once for them.
    EXPECT_EQ(fake->batches, std::vector<std::vector<std::string>>{tick});
}

// The requests go once the update has read everything it shows, whichever way it ends, so
// their answers cannot change the cache halfway through it.
TEST_F(MainWindowTest, RequestsGoOnceTheUpdateHasReadTheCache) {
    const struct {
        const char* what;
        bool connected;
        std::map<int, FakeControlClient::Device> devices;
    } table[] = {
        {"service down", false, {}},
        {"no device", true, {}},
        {"device tracking", true, {{1, {false, 1}}}},
        {"device paused", true, {{1, {true, 1}}}},
        {"device without clients", true, {{1, {false, 0}}}},
    };
    for (const auto& row : table) {
        fake->connected = row.connected;
        fake->devices = row.devices;
        const std::size_t batchesBefore = fake->batches.size();
        Update();
        ASSERT_EQ(fake->batches.size(), batchesBefore + 1) << row.what;
        EXPECT_EQ(fake->batches.back().size(), 7u) << row.what;
        EXPECT_EQ(fake->readerCallsAtBatchEnd, fake->readerCalls) << row.what;
    }
}

// Service down from the start: four quiet updates, then one announcement, then silence.
TEST_F(MainWindowTest, AnnouncesStoppedServiceOnceAfterGracePeriod) {
    Update(4);
    EXPECT_EQ(ToolTip(), kServiceNotConnected);
    EXPECT_EQ(ShownTrayImage(Tray()), TrayImage::NotConnected);
    EXPECT_EQ(TrackingStatus(Settings()), "Stopped");
    EXPECT_EQ(CameraStatus(Settings()), "Disconnected");
    EXPECT_EQ(Balloons(), 0);

    testsupport::LogTail log;
    Update();
    EXPECT_EQ(ToolTip(), kNotRunning);
    EXPECT_EQ(ShownTrayImage(Tray()), TrayImage::NotConnected);
    EXPECT_NE(log.NewText().find("[warning] MainWindow::updateUIState()#"), std::string::npos)
        << log.NewText();
    EXPECT_NE(log.NewText().find("Corvane Tracking Service is not running" + kLogLineEnd),
              std::string::npos);
    ASSERT_EQ(Balloons(), 1);
    EXPECT_EQ(Tray()->LastMessage().title, kNotRunning);
    EXPECT_EQ(Tray()->LastMessage().text, "You may need to start it manually.");
    EXPECT_EQ(Tray()->LastMessage().icon, QSystemTrayIcon::Warning);
    EXPECT_EQ(Tray()->LastMessage().timeoutMs, 10000);

    Update(10);
    EXPECT_EQ(Balloons(), 1);
    EXPECT_EQ(TrackingStatus(Settings()), "Stopped");
    EXPECT_EQ(CameraStatus(Settings()), "Disconnected");
}

// Every outage that follows a connection gets its own single balloon.
TEST_F(MainWindowTest, EachLaterOutageIsAnnouncedOnce) {
    Update(5);
    ASSERT_EQ(Balloons(), 1);

    Connect();
    Update();
    EXPECT_EQ(ToolTip(), kDeviceNotConnected);
    EXPECT_EQ(ShownTrayImage(Tray()), TrayImage::NotConnected);
    EXPECT_EQ(TrackingStatus(Settings()), "Idle");
    EXPECT_EQ(CameraStatus(Settings()), "Disconnected");

    fake->connected = false;
    Update();
    EXPECT_EQ(Balloons(), 2);
    EXPECT_EQ(ToolTip(), kNotRunning);
    Update(3);
    EXPECT_EQ(Balloons(), 2);

    Connect({{1, {}}});
    Update();
    fake->connected = false;
    Update();
    EXPECT_EQ(Balloons(), 3);
}

TEST_F(MainWindowTest, OutageDuringGracePeriodIsAnnouncedAtFifthUpdate) {
    Update();
    Connect();
    Update();
    fake->connected = false;
    Update(2);
    EXPECT_EQ(Balloons(), 0);
    EXPECT_EQ(ToolTip(), kDeviceNotConnected);

    Update();
    EXPECT_EQ(Balloons(), 1);
    EXPECT_EQ(ToolTip(), kNotRunning);
}

// The connected rows of what the user sees, each entered from start-up in one update.
struct ConnectedCase {
    const char* name;
    bool device;
    bool paused;
    int clients;
    TrayImage image;
    QString toolTip;
    QString tracking;
    QString camera;
};

void PrintTo(const ConnectedCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectedStates : public MainWindowTest,
                        public ::testing::WithParamInterface<ConnectedCase> {};

TEST_P(ConnectedStates, ShowsTrayAndStatusLines) {
    const auto& c = GetParam();
    std::map<int, FakeControlClient::Device> devices;
    if (c.device) {
        devices[3] = {c.paused, c.clients, "SKT40", vesk::CameraOrientation::FixedNormal};
    }
    Connect(devices);

    Update();

    EXPECT_EQ(ShownTrayImage(Tray()), c.image);
    EXPECT_EQ(ToolTip(), c.toolTip);
    EXPECT_EQ(TrackingStatus(Settings()), c.tracking);
    EXPECT_EQ(CameraStatus(Settings()), c.camera);
    EXPECT_EQ(Balloons(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectedStates,
    ::testing::Values(ConnectedCase{"NoDevice", false, false, 0, TrayImage::NotConnected,
                                    kDeviceNotConnected, "Idle", "Disconnected"},
                      ConnectedCase{"Tracking", true, false, 1, TrayImage::Connected,
                                    kDeviceConnected, "Tracking", "Stereo KT40 connected"},
                      ConnectedCase{"PausedWithClients", true, true, 2, TrayImage::Paused,
                                    kTrackingPaused, "Paused", "Stereo KT40 connected"},
                      ConnectedCase{"IdleDevice", true, false, 0, TrayImage::Connected,
                                    kDeviceConnected, "Idle", "Stereo KT40 connected"},
                      ConnectedCase{"PausedWithoutClients", true, true, 0, TrayImage::Paused,
                                    kTrackingPaused, "Idle", "Stereo KT40 connected"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HardwareCase {
    const char* hardware;
    QString camera;
};

void PrintTo(const HardwareCase& c, std::ostream* os) {
    *os << '"' << c.hardware << '"';
}

class HardwareStatus : public MainWindowTest, public ::testing::WithParamInterface<HardwareCase> {};

TEST_P(HardwareStatus, MapsHardwareTextToCameraStatus) {
    Connect({{1, {false, 1, GetParam().hardware, vesk::CameraOrientation::FixedNormal}}});
    Update();
    EXPECT_EQ(CameraStatus(Settings()), GetParam().camera);
}

INSTANTIATE_TEST_SUITE_P(Texts, HardwareStatus,
                         ::testing::Values(HardwareCase{"SKT40", "Stereo KT40 connected"},
                                           HardwareCase{"VMC", "Vesk Motion Controller connected"},
                                           HardwareCase{"Tiv", "Tiv connected"},
                                           HardwareCase{"Unknown", "N/A"},
                                           HardwareCase{"skt40", "N/A"}, HardwareCase{"", "N/A"}),
                         [](const auto& info) {
                             const std::string text = info.param.hardware;
                             return text.empty() ? std::string("Empty") : text;
                         });

// Only the device with the highest id counts, and the camera line follows it: a device with a
// higher id appears, goes again, or reports its type late.
TEST_F(MainWindowTest, CameraLineFollowsTheCurrentDevice) {
    Connect({{3, {false, 1, "SKT40"}}});
    Update();
    ASSERT_EQ(CameraStatus(Settings()), "Stereo KT40 connected");

    fake->devices[7] = {false, 1, "Tiv"};
    fake->devices[7].serial = "SN-7";
    Update();
    EXPECT_EQ(CameraStatus(Settings()), "Tiv connected");
    EXPECT_EQ(Settings()->findChild<QLabel*>("serialLabel")->text(),
              "<b>Corvane Camera Device ID</b>: SN-7")
        << "the camera line and the About tab describe the same camera";
    EXPECT_EQ(ToolTip(), kDeviceConnected);
    EXPECT_EQ(TrackingStatus(Settings()), "Tracking");

    fake->devices.erase(7);
    Update();
    EXPECT_EQ(CameraStatus(Settings()), "Stereo KT40 connected");

    fake->devices[3].hardware = "Unknown";  // as before its device information arrives
    Update();
    EXPECT_EQ(CameraStatus(Settings()), "N/A");
    fake->devices[3].hardware = "VMC";
    Update();
    EXPECT_EQ(CameraStatus(Settings()), "Vesk Motion Controller connected");

    fake->devices.clear();
    Update();
    EXPECT_EQ(CameraStatus(Settings()), "Disconnected");
    EXPECT_EQ(Balloons(), 0);
}

// An outage during the start-up grace period changes neither tray nor balloon, but the status
// lines say "Stopped" and "Disconnected" meanwhile: the first update after the return must set
// them, and the tray, again.
struct ReturnCase {
    const char* name;
    std::map<int, FakeControlClient::Device> devices;
    TrayImage image;
    QString toolTip;
    QString tracking;
    QString camera;
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.name;
}

class ReturnDuringGracePeriod : public MainWindowTest,
                                public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnDuringGracePeriod, SetsTrayAndStatusLinesAgain) {
    const auto& c = GetParam();
    Connect(c.devices);
    Update(2);
    fake->connected = false;
    Update();  // the service was away for a little over a second
    EXPECT_EQ(TrackingStatus(Settings()), "Stopped");
    EXPECT_EQ(CameraStatus(Settings()), "Disconnected");

    fake->connected = true;
    for (int update = 4; update <= 6; ++update) {
        Update();
        EXPECT_EQ(ShownTrayImage(Tray()), c.image) << "update " << update;
        EXPECT_EQ(ToolTip(), c.toolTip) << "update " << update;
        EXPECT_EQ(TrackingStatus(Settings()), c.tracking) << "update " << update;
        EXPECT_EQ(CameraStatus(Settings()), c.camera) << "update " << update;
    }
    EXPECT_EQ(Balloons(), 0) << "the outage was within the grace period";
}

INSTANTIATE_TEST_SUITE_P(
    Services, ReturnDuringGracePeriod,
    ::testing::Values(ReturnCase{"WithDevice",
                                 {{1, {false, 1, "SKT40"}}},
                                 TrayImage::Connected,
                                 kDeviceConnected,
                                 "Tracking",
                                 "Stereo KT40 connected"},
                      ReturnCase{"WithoutDevice", {}, TrayImage::NotConnected,
                                 kDeviceNotConnected, "Idle", "Disconnected"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device list can arrive while an update runs, after the update chose its device. That
// update must not describe the device it chose, which is not listed (an id without a record
// reads as paused), in the tray or in the menu's pause entry; the next one describes the
// listed device.
TEST_F(MainWindowTest, DeviceListArrivingMidUpdateIsShownByTheNextUpdate) {
    Connect();
    fake->arrivingList = {{1, {false, 1, "SKT40", vesk::CameraOrientation::FixedNormal}}};
    fake->listArrivingAfterNextRead = true;
    QAction* pause = Peer::Pause(*window);

    Update();
    EXPECT_EQ(ToolTip(), kServiceNotConnected) << "the tray describes no device yet";
    EXPECT_EQ(ShownTrayImage(Tray()), TrayImage::NotConnected);
    EXPECT_EQ(pause->text(), "Pause Tracking") << "the unlisted device does not read as paused";
    EXPECT_FALSE(pause->isEnabled());

    Update();

    EXPECT_EQ(CameraStatus(Settings()), "Stereo KT40 connected");
    EXPECT_EQ(TrackingStatus(Settings()), "Tracking");
    EXPECT_EQ(ToolTip(), kDeviceConnected);
    EXPECT_EQ(pause->text(), "Pause Tracking");
    EXPECT_TRUE(pause->isEnabled());
}

// The current device is the highest id counted from 0, so a service that lists only negative
// ids is reported on through id 0, which has no record and so counts as paused. The check for
// a changing device list must not hold such a service back.
TEST_F(MainWindowTest, OnlyNegativeDeviceIdsAreReportedThroughIdZero) {
    Connect({{-3, {false, 1, "SKT40", vesk::CameraOrientation::FixedNormal}}});
    Update(2);
    EXPECT_EQ(ShownTrayImage(Tray()), TrayImage::Paused);
    EXPECT_EQ(ToolTip(), kTrackingPaused);
    EXPECT_EQ(TrackingStatus(Settings()), "Idle");
}

// Pause by the menu, confirmed by the service, shows paused; resuming shows connected again.
TEST_F(MainWindowTest, PauseConfirmedByServiceShowsPaused) {
    Connect({{1, {false, 1, "SKT40", vesk::CameraOrientation::FixedNormal}}});
    Update();
    ASSERT_EQ(ShownTrayImage(Tray()), TrayImage::Connected);

    Peer::Pause(*window)->trigger();
    EXPECT_EQ(fake->SentStartingWith("SetPause"), std::vector<std::string>{"SetPause:1,true"});
    EXPECT_EQ(Peer::Pause(*window)->text(), "Resume Tracking");

    fake->devices[1].paused = true;  // the service's answer to a later GetPause
    Update();
    EXPECT_EQ(ShownTrayImage(Tray()), TrayImage::Paused);
    EXPECT_EQ(ToolTip(), kTrackingPaused);
    EXPECT_EQ(TrackingStatus(Settings()), "Paused");
    EXPECT_EQ(Peer::Pause(*window)->text(), "Resume Tracking");

    Peer::Pause(*window)->trigger();
    fake->devices[1].paused = false;
    Update();
    EXPECT_EQ(ShownTrayImage(Tray()), TrayImage::Connected);
    EXPECT_EQ(ToolTip(), kDeviceConnected);
    EXPECT_EQ(TrackingStatus(Settings()), "Tracking");
}

// A paused device after an announced outage: the tray shows the pause again, not the outage.
TEST_F(MainWindowTest, PausedDeviceIsShownAgainAfterAnOutage) {
    Connect({{1, {true, 1, "SKT40"}}});
    Update(5);
    ASSERT_EQ(ToolTip(), kTrackingPaused);
    fake->connected = false;
    Update();
    ASSERT_EQ(ToolTip(), kNotRunning);
    fake->connected = true;
    Update();
    EXPECT_EQ(ToolTip(), kTrackingPaused);
    EXPECT_EQ(ShownTrayImage(Tray()), TrayImage::Paused);
}

// With no application using the device the tray is otherwise left alone, but it must not keep
// claiming "Tracking paused" once the device runs again.
TEST_F(MainWindowTest, ResumedDeviceWithoutClientsStopsShowingPaused) {
    Connect({{1, {true, 0, "SKT40", vesk::CameraOrientation::FixedNormal}}});
    Update();
    ASSERT_EQ(ToolTip(), kTrackingPaused);

    fake->devices[1].paused = false;
    Update();
    EXPECT_EQ(ShownTrayImage(Tray()), TrayImage::Connected);
    EXPECT_EQ(ToolTip(), kDeviceConnected);
    EXPECT_EQ(TrackingStatus(Settings()), "Idle");
}

TEST_F(MainWindowTest, PauseToggleCoversEveryDeviceInAscendingOrder) {
    Connect({{5, {}}, {2, {}}});
    Update();
    fake->sent.clear();

    Peer::Pause(*window)->trigger();
    EXPECT_EQ(fake->sent, (std::vector<std::string>{"SetPause:2,true", "SetPause:5,true"}));
    EXPECT_EQ(Peer::Pause(*window)->text(), "Resume Tracking");

    fake->sent.clear();
    Peer::Pause(*window)->trigger();
    EXPECT_EQ(fake->sent, (std::vector<std::string>{"SetPause:2,false", "SetPause:5,false"}));
    EXPECT_EQ(Peer::Pause(*window)->text(), "Pause Tracking");
}

// Only a known device can be paused or resumed: with no device, or with the service away, the
// entry reads "Pause Tracking" and is disabled; it follows the device once there is one.
TEST_F(MainWindowTest, PauseEntryOffersOnlyWhatCanBeDone) {
    QAction* entry = Peer::Pause(*window);
    const auto shows = [&](const QString& text, bool enabled) {
        return entry->text() == text && entry->isEnabled() == enabled;
    };
    const struct {
        const char* what;
        bool connected;
        std::map<int, FakeControlClient::Device> devices;
        QString text;
        bool enabled;
    } steps[] = {
        {"service away", false, {}, "Pause Tracking", false},
        {"no device", true, {}, "Pause Tracking", false},
        {"device tracking", true, {{1, {false, 1}}}, "Pause Tracking", true},
        {"device paused", true, {{1, {true, 1}}}, "Resume Tracking", true},
        {"service away again", false, {{1, {true, 1}}}, "Pause Tracking", false},
        {"back, device paused", true, {{1, {true, 1}}}, "Resume Tracking", true},
        {"device gone", true, {}, "Pause Tracking", false},
    };
    for (const auto& step : steps) {
        fake->connected = step.connected;
        fake->devices = step.devices;
        Update();
        EXPECT_TRUE(shows(step.text, step.enabled))
            << step.what << ": " << entry->text().toStdString() << ", enabled "
            << entry->isEnabled();
    }

    fake->sent.clear();
    Peer::Pause(*window)->trigger();
    EXPECT_TRUE(fake->sent.empty());
    EXPECT_TRUE(shows("Pause Tracking", false)) << "nothing to toggle";
}

TEST_F(MainWindowTest, ResumeAllDevicesResumesEveryDevice) {
    Connect({{5, {true, 1}}, {2, {true, 1}}});
    Update();
    ASSERT_EQ(Peer::Pause(*window)->text(), "Resume Tracking");
    fake->sent.clear();

    window->ResumeAllDevices();
    EXPECT_EQ(fake->sent, (std::vector<std::string>{"SetPause:2,false", "SetPause:5,false"}));
    EXPECT_EQ(Peer::Pause(*window)->text(), "Pause Tracking");

    fake->sent.clear();
    Peer::Pause(*window)->trigger();  // the flag was cleared too: the next toggle pauses
    EXPECT_EQ(fake->sent, (std::vector<std::string>{"SetPause:2,true", "SetPause:5,true"}));
}

// A resume that comes before the service has listed a device (or while it is away) waits for
// the list and then resumes every device on it, once.
TEST_F(MainWindowTest, AnEarlyResumeWaitsForTheDeviceList) {
    window->ResumeAllDevices();
    fake->connected = true;
    window->ResumeAllDevices();  // connected, but nothing listed yet
    EXPECT_TRUE(fake->SentStartingWith("SetPause").empty());

    fake->devices = {{5, {true, 1}}, {2, {true, 1}}};
    ASSERT_TRUE(testsupport::ProcessEventsUntil(
        [&] { return !fake->SentStartingWith("SetPause").empty(); }));
    testsupport::DrainEvents();
    EXPECT_EQ(fake->SentStartingWith("SetPause"),
              (std::vector<std::string>{"SetPause:2,false", "SetPause:5,false"}));
    EXPECT_EQ(Peer::Pause(*window)->text(), "Pause Tracking");
}

// The wait is bounded: a resume whose devices never come is logged as dropped, and a device
// listed later is left as it is.
TEST_F(MainWindowTest, AnEarlyResumeIsDroppedAndLoggedOnceTheWaitIsOver) {
    testsupport::LogTail log;
    Peer::SetResumeWait(*window, std::chrono::milliseconds(300));
    fake->connected = true;
    window->ResumeAllDevices();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] {
        return log.NewText().find("[warning] MainWindow::ApplyHeldResume()#") != std::string::npos;
    }));
    EXPECT_NE(log.NewText().find("resumeService dropped: the service listed no device in 0.3 s" +
                                 kLogLineEnd),
              std::string::npos)
        << log.NewText();

    EXPECT_FALSE(Peer::ResumeHeld(*window));
    fake->devices = {{1, {true, 1}}};
    Update();
    EXPECT_TRUE(fake->SentStartingWith("SetPause").empty());
}

// Reports of the camera's orientation are shown and never sent back: with "automatic" in
// particular, which shows as "Reversed". Only the user's choice reaches the service.
TEST_F(MainWindowTest, OnlyTheUsersChoiceChangesTheOrientation) {
    Connect({{3, {false, 1, "SKT40", vesk::CameraOrientation::Automatic}}});
    auto* combo = Settings()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->currentText(), "Default");
    Update(3);
    EXPECT_EQ(combo->currentText(), "Reversed");
    for (const auto reported :
         {vesk::CameraOrientation::FixedNormal, vesk::CameraOrientation::FixedInverted,
          vesk::CameraOrientation::Automatic, vesk::CameraOrientation::FixedNormal}) {
        fake->devices[3].orientation = reported;
        Update(2);
    }
    EXPECT_EQ(combo->currentText(), "Default");
    EXPECT_EQ(fake->SentStartingWith("Set"), std::vector<std::string>{});

    combo->setCurrentIndex(1);  // the user picks "Reversed"
    Update(3);
    EXPECT_EQ(fake->SentStartingWith("Set"),
              std::vector<std::string>{"SetCameraOrientation:3,fixed-inverted"});
    EXPECT_EQ(combo->currentText(), "Reversed");
}

// While the service is away the two settings are greyed and keep their last known values; once
// it is back they follow its reports again, so a change it refused is visibly undone.
TEST_F(MainWindowTest, SettingsFollowTheServiceAcrossAnOutageAndARefusal) {
    Connect({{3, {false, 1, "SKT40", vesk::CameraOrientation::FixedNormal}}});
    auto* box = Settings()->findChild<QCheckBox*>();
    auto* combo = Settings()->findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(combo, nullptr);
    Update();
    ASSERT_TRUE(box->isEnabled());
    ASSERT_TRUE(combo->isEnabled());
    ASSERT_TRUE(box->isChecked());

    fake->connected = false;
    Update();
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(combo->currentText(), "Default");
    box->click();
    EXPECT_EQ(fake->SentStartingWith("Set"), std::vector<std::string>{});

    fake->connected = true;
    fake->devices.clear();
    Update();
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(combo->isEnabled()) << "no camera";
    fake->devices[3] = {false, 1, "SKT40", vesk::CameraOrientation::FixedNormal};
    Update();
    ASSERT_TRUE(combo->isEnabled());

    // The user changes both; the service refuses both and goes on reporting the old values.
    box->click();
    combo->setCurrentIndex(1);
    EXPECT_EQ(fake->SentStartingWith("Set"),
              (std::vector<std::string>{"SetAllowImages:false",
                                        "SetCameraOrientation:3,fixed-inverted"}));
    Update();
    EXPECT_FALSE(box->isChecked()) << "a choice sent shows at once";
    EXPECT_EQ(combo->currentText(), "Reversed");
    fake->allowImages = true;
    fake->devices[3].orientation = vesk::CameraOrientation::FixedNormal;
    Update();
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(combo->currentText(), "Default");
    EXPECT_EQ(fake->SentStartingWith("Set").size(), 2u);
}

// A notification from the client's thread is shown with its exact text; its click opens the
// settings window.
TEST_F(MainWindowTest, ServiceNotificationBecomesBalloon) {
    const std::string text =
        "Kamera getrennt \xE2\x80\x93 bitte pr\xC3\xBC"
        "fen 100%";
    std::thread network([&] { fake->handler->OnNotification(text); });
    network.join();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Balloons() == 1; }));

    EXPECT_EQ(Tray()->LastMessage().title, "Corvane Tracking Service");
    EXPECT_EQ(Tray()->LastMessage().text, QString::fromStdString(text));
    EXPECT_EQ(Tray()->LastMessage().icon, QSystemTrayIcon::Warning);
    EXPECT_EQ(Tray()->LastMessage().timeoutMs, 10000);

    EXPECT_FALSE(Settings()->isVisible());
    emit TrayIcon(Tray())->messageClicked();
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return Settings()->isVisible(); }));
}

// A balloon keeps the text's line breaks and drops what a font would draw as boxes, and the
// bidi controls that would show it in another order than sent.
TEST_F(MainWindowTest, BalloonsShowNoControlCharacters) {
    Peer::ServerMessage(*window, "Camera\r\nunplugged\x1b]0;title\x07\tcheck \xE2\x80\xAEgnp.exe");
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Balloons() == 1; }));
    EXPECT_EQ(Tray()->LastMessage().text, "Camera\nunplugged]0;title check gnp.exe");
}

// The client delivers on its own thread from the moment it exists, which can be before the
// window has finished building.
TEST(MainWindowStart, NotificationWhileTheWindowIsBuiltIsShown) {
    FakeControlClient* fake = nullptr;
    MainWindow window([&](vesk::INotificationHandler* handler) {
        auto client = std::make_shared<FakeControlClient>(handler);
        fake = client.get();
        std::thread network([handler] { handler->OnNotification("early news"); });
        network.join();
        return client;
    });
    Peer::Timer(window)->stop();
    SystemNotifications* tray = Peer::Tray(window);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return tray->MessagesShown() == 1; }));
    EXPECT_EQ(tray->LastMessage().text, "early news");
}

TEST_F(MainWindowTest, BalloonClickRestoresMinimisedSettingsWindow) {
    Update(5);  // the stopped-service balloon
    ASSERT_EQ(Balloons(), 1);
    Settings()->showMinimized();
    ASSERT_TRUE(Settings()->isMinimized());

    emit TrayIcon(Tray())->messageClicked();

    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return !Settings()->isMinimized(); }));
    EXPECT_TRUE(Settings()->isVisible());
}

// A tray that reports single and double clicks apart, as this one (not on D-Bus) does.
TEST_F(MainWindowTest, OnlyDoubleClickOnTrayOpensSettings) {
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick,
                        QSystemTrayIcon::Context, QSystemTrayIcon::Unknown}) {
        emit TrayIcon(Tray())->activated(reason);
        EXPECT_FALSE(Settings()->isVisible()) << "reason " << reason;
    }
    emit TrayIcon(Tray())->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(Settings()->isVisible());
}

TEST_F(MainWindowTest, OpenControlPanelShowsSettings) {
    Peer::OpenControlPanel(*window)->trigger();
    EXPECT_TRUE(Settings()->isVisible());
    Settings()->hide();
    window->ShowSettingsWindow();
    EXPECT_TRUE(Settings()->isVisible());
}

// The tray's entry and the settings window's button both start the visualiser.
TEST_F(MainWindowTest, OpenVisualiserFromMenuAndSettingsWindow) {
    testsupport::TempDir dir;
    testsupport::WriteVisualiser(dir / "Orrery/Orrery.exe");
    testsupport::WriteFile(dir / "registry.reg",
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Corvane\\Vesk Service-64]\n"
                           "@=\"" +
                               dir.Path().string() + "\"\n");
    testsupport::ScopedEnvironment file("CORVANE_REGISTRY_FILE", (dir / "registry.reg").string());

    Peer::OpenVisualiser(*window)->trigger();
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(dir / "Orrery/runs") == "run\n"; }));

    emit Settings()->OpenVisualiserSignal();
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(dir / "Orrery/runs") == "run\nrun\n"; }));
}

// Closing the settings window leaves the program running; the quit action ends the loop.
TEST_F(MainWindowTest, OnlyQuitActionEndsEventLoop) {
    bool quitTriggered = false;
    bool timedOut = false;
    QTimer::singleShot(0, [&] {
        window->ShowSettingsWindow();
        Settings()->close();
    });
    QTimer::singleShot(300, [&] {
        quitTriggered = true;
        Peer::Quit(*window)->trigger();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(20000);

    const int code = QApplication::exec();

    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(quitTriggered) << "the loop ended before the quit action";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(Settings()->isVisible());
}

}  // namespace

namespace {

// The real client on a transport the test answers for, so that which answer was asked when
// is the test's to choose.
class MainWindowPauseTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<MainWindow>([this](vesk::INotificationHandler* handler) {
            return std::make_shared<vesk::KestorControlClient>(socket, handler);
        });
        Peer::Timer(*window)->stop();
        socket->Deliver(
            R"({"request":"GetDevices","value":[{"id":1,"type":"SKT40","clients":1}]})");
    }
    void Answer(bool paused) {
        socket->Deliver(std::string(R"({"request":"GetPause:1","value":{"device_id":1,"paused":)") +
                        (paused ? "true" : "false") + "}}");
    }
    // What the user sees of the pause state: the entry, the tooltip, the tracking line.
    std::string Shown() {
        return Peer::Pause(*window)->text().toStdString() + " | " +
               TrayIcon(Peer::Tray(*window))->toolTip().toStdString() + " | " +
               TrackingStatus(Peer::Settings(*window)).toStdString();
    }
    std::shared_ptr<vesk::test::FakeSocket> socket = std::make_shared<vesk::test::FakeSocket>();
    std::unique_ptr<MainWindow> window;
};

// Each update asks for the pause state and reads the answers that came before it. A click
// shows its choice at once; answers to what was asked before the click, arriving before or
// after it, never bring the old state back; the first answer asked after it tells the truth,
// whatever it is.
TEST_F(MainWindowPauseTest, TheChoiceStandsUntilTheServiceAnswersALaterRequest) {
    const std::string running = "Pause Tracking | Corvane tracking device connected | Tracking";
    const std::string paused = "Resume Tracking | Tracking paused | Paused";
    Peer::Update(*window);
    Answer(false);
    Peer::Update(*window);  // asked before the click, answered after it
    ASSERT_EQ(Shown(), running);

    Peer::Pause(*window)->trigger();
    EXPECT_EQ(Shown(), paused) << "at the click";
    Answer(false);
    Peer::Update(*window);
    EXPECT_EQ(Shown(), paused) << "after the answer asked before the click";
    Answer(true);
    Peer::Update(*window);
    EXPECT_EQ(Shown(), paused) << "after the answer asked after it";

    Peer::Pause(*window)->trigger();  // resume, with one question still open
    EXPECT_EQ(Shown(), running) << "at the second click";
    Answer(true);
    Peer::Update(*window);
    EXPECT_EQ(Shown(), running) << "after the answer asked before the second click";
    Answer(true);  // the service kept tracking paused
    Peer::Update(*window);
    EXPECT_EQ(Shown(), paused) << "the service's refusal shows";
}

}  // namespace
