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

// Notifications that are all waiting at once are shown as the newest of them only, so a burst
// costs one balloon instead of thousands.
TEST_F(NotificationFlood, WaitingBurstShowsOnlyNewest) {
    SendFromClientThread(10000, "burst ");

    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return tray->MessagesShown() > 0; }));
    testsupport::DrainEvents();

    EXPECT_EQ(tray->MessagesShown(), 1);
    EXPECT_EQ(tray->LastMessage().text, "burst 9999");
    EXPECT_EQ(tray->LastMessage().title, "Corvane Tracking Service");
}

// Notifications that arrive one after another are each shown, in order.
TEST_F(NotificationFlood, SeparateNotificationsAreEachShown) {
    SendFromClientThread(1, "first ");
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return tray->MessagesShown() == 1; }));
    EXPECT_EQ(tray->LastMessage().text, "first 0");

    SendFromClientThread(1, "second ");
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return tray->MessagesShown() == 2; }));
    EXPECT_EQ(tray->LastMessage().text, "second 0");
}

}  // namespace
