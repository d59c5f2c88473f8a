#include <gtest/gtest.h>

#include <QSystemTrayIcon>
#include <QTimer>

#include <string>
#include <vector>

#include "ControlPanel/ControlPanelUI/SystemNotifications.h"
#include "MainWindowTestPeer.h"
#include "QtTestSupport.h"

using testsupport::ShownTrayImage;
using testsupport::TrayIcon;

namespace {

// Runs what the event loop has queued so far, zero-time timers included.
void Settle() {
    bool reached = false;
    QTimer::singleShot(0, [&] { reached = true; });
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return reached; }));
}

struct StateCase {
    int code;
    TrayImage image;
};

class TrayState : public ::testing::TestWithParam<StateCase> {};

// Codes other than 0 and 2 all show the disconnected image.
TEST_P(TrayState, ShowsImageOfCodeAndToolTip) {
    SystemNotifications tray(nullptr);
    tray.SetTrayState(GetParam().code, QStringLiteral("tip %1").arg(GetParam().code));

    EXPECT_EQ(ShownTrayImage(&tray), GetParam().image);
    EXPECT_EQ(TrayIcon(&tray)->toolTip(), QStringLiteral("tip %1").arg(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, TrayState,
    ::testing::Values(StateCase{0, TrayImage::Connected}, StateCase{1, TrayImage::NotConnected},
                      StateCase{2, TrayImage::Paused}, StateCase{5, TrayImage::NotConnected},
                      StateCase{-1, TrayImage::NotConnected}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code + 1); });

// The main window repeats the same state every second; each icon write makes the tray host
// redraw, so an unchanged state must leave the icon object as it is.
TEST(Tray, RepeatedStateKeepsTheIconItHas) {
    SystemNotifications tray(nullptr);
    const qint64 disconnected = TrayIcon(&tray)->icon().cacheKey();
    tray.SetTrayState(5, QStringLiteral("Corvane tracking service not connected"));
    EXPECT_EQ(TrayIcon(&tray)->icon().cacheKey(), disconnected) << "5 shows the same image as 1";

    tray.SetTrayState(CodeOf(TrayImage::Connected), QStringLiteral("connected"));
    const qint64 connected = TrayIcon(&tray)->icon().cacheKey();
    EXPECT_NE(connected, disconnected);
    for (int tick = 0; tick < 3; ++tick) {
        tray.SetTrayState(CodeOf(TrayImage::Connected), QStringLiteral("connected"));
    }
    EXPECT_EQ(TrayIcon(&tray)->icon().cacheKey(), connected);
    EXPECT_EQ(ShownTrayImage(&tray), TrayImage::Connected);

    // A new tooltip alone, then a new image alone, each still shows.
    tray.SetTrayState(CodeOf(TrayImage::Connected), QStringLiteral("two apps"));
    EXPECT_EQ(TrayIcon(&tray)->toolTip(), "two apps");
    tray.SetTrayState(CodeOf(TrayImage::Paused), QStringLiteral("two apps"));
    EXPECT_EQ(ShownTrayImage(&tray), TrayImage::Paused);
    tray.SetTrayState(CodeOf(TrayImage::Connected), QStringLiteral("two apps"));
    EXPECT_EQ(ShownTrayImage(&tray), TrayImage::Connected);
    EXPECT_EQ(TrayIcon(&tray)->toolTip(), "two apps");
}

TEST(Tray, StartsVisibleAsDisconnected) {
    SystemNotifications tray(nullptr);
    EXPECT_TRUE(TrayIcon(&tray)->isVisible());
    EXPECT_EQ(ShownTrayImage(&tray), TrayImage::NotConnected);
    EXPECT_EQ(TrayIcon(&tray)->toolTip(), "Corvane tracking service not connected");
}

// Only the newest balloon's click function is connected; an empty one leaves none.
TEST(Tray, BalloonClickRunsOnlyNewestFunction) {
    SystemNotifications tray(nullptr);
    std::vector<std::string> ran;

    tray.ShowTrayMessage("A", "first", QSystemTrayIcon::Information, [&] { ran.push_back("f"); });
    tray.ShowTrayMessage("B", "second", QSystemTrayIcon::Warning, [&] { ran.push_back("g"); });
    emit TrayIcon(&tray)->messageClicked();
    Settle();
    EXPECT_EQ(ran, std::vector<std::string>{"g"});

    tray.ShowTrayMessage("C", "third", QSystemTrayIcon::Critical);
    emit TrayIcon(&tray)->messageClicked();
    Settle();
    EXPECT_EQ(ran, std::vector<std::string>{"g"});

    EXPECT_EQ(tray.MessagesShown(), 3);
    EXPECT_EQ(tray.LastMessage().title, "C");
    EXPECT_EQ(tray.LastMessage().text, "third");
    EXPECT_EQ(tray.LastMessage().icon, QSystemTrayIcon::Critical);
    EXPECT_EQ(tray.LastMessage().timeoutMs, 10000);
}

// Qt's own balloon reports a press on the icon while it shows as a balloon click too, followed
// at once by the icon's activation: the press opens the menu (or is the icon's click) and runs
// no balloon function. A click on the balloon itself comes alone and runs it.
TEST(Tray, APressOnTheIconIsNoBalloonClick) {
    const struct {
        const char* name;
        std::vector<QSystemTrayIcon::ActivationReason> activations;
        int runs;
    } cases[] = {{"the balloon", {}, 1},
                 {"the icon, right button", {QSystemTrayIcon::Context}, 0},
                 {"the icon, left button", {QSystemTrayIcon::Trigger}, 0},
                 {"the icon, middle button", {QSystemTrayIcon::MiddleClick}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemNotifications tray(nullptr);
        int runs = 0;
        tray.ShowTrayMessage("A", "news", QSystemTrayIcon::Warning, [&] { ++runs; });
        emit TrayIcon(&tray)->messageClicked();
        for (auto reason : c.activations) {
            emit TrayIcon(&tray)->activated(reason);
        }
        Settle();
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(Tray, RelaysEveryActivation) {
    SystemNotifications tray(nullptr);
    std::vector<QSystemTrayIcon::ActivationReason> relayed;
    QObject::connect(&tray, &SystemNotifications::activated,
                     [&](QSystemTrayIcon::ActivationReason reason) { relayed.push_back(reason); });

    const std::vector<QSystemTrayIcon::ActivationReason> reasons = {
        QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Trigger, QSystemTrayIcon::Context};
    for (auto reason : reasons) {
        emit TrayIcon(&tray)->activated(reason);
    }
    EXPECT_EQ(relayed, reasons);
}

}  // namespace

namespace {

// The tray icons come from renderings made for the sizes a tray asks for, not from the large
// images: what the tray shows at each of those sizes must still be the large image shrunk.
TEST(TrayImages, AreTheFullImagesAsATrayShowsThemAtEveryTraySize) {
    const struct {
        TrayImage shown;
        const char* image;
    } states[] = {{TrayImage::Connected, ":/images/tray_icon_connected.png"},
                  {TrayImage::NotConnected, ":/images/tray_icon_disconnected.png"},
                  {TrayImage::Paused, ":/images/tray_icon_paused.png"}};
    const QList<QSize> traySizes = {QSize(16, 16), QSize(22, 22), QSize(24, 24),
                                    QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    SystemNotifications tray(nullptr);
    for (const auto& state : states) {
        tray.SetTrayState(CodeOf(state.shown), QStringLiteral("tip"));
        const QIcon shown = TrayIcon(&tray)->icon();
        // Only the small renderings are held: the large image is never decoded for the tray.
        EXPECT_EQ(shown.availableSizes(), traySizes) << state.image;
        const QIcon full{QPixmap(QString::fromLatin1(state.image))};
        for (const QSize& size : traySizes) {
            EXPECT_LE(testsupport::MaxChannelDifference(
                          testsupport::TraySquare(shown, size.width()),
                          testsupport::TraySquare(full, size.width())),
                      2)
                << state.image << " at " << size.width() << " px";
        }
    }
}

}  // namespace
