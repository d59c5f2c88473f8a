#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "FakeControlClient.h"
#include "MainWindowTestPeer.h"
#include "QtTestSupport.h"

namespace {

class NotificationFlood : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<MainWindow>([this](vesk::INotificationHandler* handler) {
            auto client = std::make_shared<FakeControlClient>(handler);
            fake = client.get();
            return client;
        });
        MainWindowTestPeer::Timer(*window)->stop();
        tray = MainWindowTestPeer::Tray(*window);
    }

    // As the client's network thread does: one call per notification, back to back.
    void SendFromClientThread(int count, const std::string& prefix) {
        std::thread network([&] {
            for (int i = 0; i < count; ++i) {
                fake->handler->OnNotification(prefix + std::to_string(i));
            }
        });
        network.join();
    }

    FakeControlClient* fake = nullptr;
    std::unique_ptr<MainWindow> window;
    SystemNotifications* tray = nullptr;
};

// Two notifications sent back to back are both shown, the second last.
TEST_F(NotificationFlood, BackToBackNotificationsAreEachShown) {
    SendFromClientThread(2, "note ");
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return tray->MessagesShown() == 2; }));
    EXPECT_EQ(tray->LastMessage().text, "note 1");
    EXPECT_EQ(tray->LastMessage().title, "Corvane Tracking Service");
}

// A burst of ten thousand costs the burst's five balloons and one more for the newest text,
// not ten thousand: the GUI thread is through with it at once.
TEST_F(NotificationFlood, BurstCostsAFewBalloonsAndShowsTheNewest) {
    SendFromClientThread(10000, "burst ");
    ASSERT_TRUE(testsupport::ProcessEventsUntil(
        [&] { return tray->LastMessage().text == "burst 9999"; }));
    testsupport::DrainEvents();
    EXPECT_EQ(tray->MessagesShown(), 6);
}

}  // namespace
