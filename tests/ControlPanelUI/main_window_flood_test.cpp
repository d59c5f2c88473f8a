#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "FakeControlClient.h"
#include "LauncherTestSupport.h"
#include "MainWindowFixture.h"
#include "MainWindowTestPeer.h"
#include "QtTestSupport.h"

namespace {

class NotificationFlood : public MainWindowWithFakeClient {
protected:
    void SetUp() override {
        MainWindowWithFakeClient::SetUp();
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
// not ten thousand: the GUI thread is through with it at once. The log has the six and counts
// the others, wherever on their way they were dropped.
TEST_F(NotificationFlood, BurstCostsAFewBalloonsAndShowsTheNewest) {
    testsupport::LogTail log;
    SendFromClientThread(10000, "burst ");
    ASSERT_TRUE(testsupport::ProcessEventsUntil(
        [&] { return tray->LastMessage().text == "burst 9999"; }));
    testsupport::DrainEvents();
    EXPECT_EQ(tray->MessagesShown(), 6);

    const std::string text = log.NewText();
    long long shown = 0;
    long long notShown = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        shown += line.find("Service notification: burst ") != std::string::npos;
        const std::string counted = "Service notifications not shown: ";
        const std::size_t at = line.find(counted);
        if (at != std::string::npos) {
            notShown += std::stoll(line.substr(at + counted.size()));
        }
    }
    EXPECT_EQ(shown, 6) << text;
    EXPECT_EQ(notShown, 9994) << text;
}

}  // namespace
