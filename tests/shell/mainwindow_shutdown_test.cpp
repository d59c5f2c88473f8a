#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "FakeControlClient.h"
#include "MainWindowTestPeer.h"
#include "QtTestSupport.h"

namespace {

// A client whose own thread sends notifications without pause until the client is destroyed,
// as the real client's network thread may at any moment.
class ChattyClient : public FakeControlClient {
public:
    ChattyClient(vesk::INotificationHandler* handler, std::atomic<bool>* destroyed)
        : FakeControlClient(handler), destroyed_(destroyed), thread_([this] {
              while (!stop_) {
                  this->handler->OnNotification("still here");
              }
          }) {}
    ~ChattyClient() override {
        stop_ = true;
        thread_.join();
        *destroyed_ = true;
    }

private:
    std::atomic<bool>* destroyed_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The listener is a member of the window and the client only points to it, so the client and
// its thread must be gone before the window's memory is. A wrong order shows up as a
// use-after-free under AddressSanitizer and as a race under ThreadSanitizer.
TEST(MainWindowShutdown, ClientStopsBeforeListenerDies) {
    std::atomic<bool> destroyed{false};
    std::weak_ptr<vesk::ControlClient> client;
    auto window = std::make_unique<MainWindow>([&](vesk::INotificationHandler* handler) {
        auto chatty = std::make_shared<ChattyClient>(handler, &destroyed);
        client = chatty;
        return chatty;
    });
    auto* tray = MainWindowTestPeer::Tray(*window);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return tray->MessagesShown() >= 3; }));
    MainWindowTestPeer::Settings(*window)->show();

    window.reset();  // while the client's thread is still sending

    EXPECT_TRUE(destroyed) << "the settings window must not keep the client alive";
    EXPECT_TRUE(client.expired());
    testsupport::DrainEvents();  // notifications still queued for the window are dropped
}

}  // namespace
