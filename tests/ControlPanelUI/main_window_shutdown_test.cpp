#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "FakeControlClient.h"
#include "MainWindowTestPeer.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

namespace {

// A client whose own thread sends notifications without pause until the client is destroyed,
// as the real client's network thread may at any moment.
class ChattyClient : public FakeControlClient {
public:
    ChattyClient(vesk::INotificationHandler* handler, std::atomic<bool>* destroyed)
        : FakeControlClient(handler), destroyed_(destroyed), thread_([this] {
              while (!stop_) {
                  this->handler->OnNotification("still here");
                  ++sent_;
              }
          }) {}
    int Sent() const { return sent_; }

    ~ChattyClient() override {
        stop_ = true;
        thread_.join();
        *destroyed_ = true;
    }

private:
    std::atomic<bool>* destroyed_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// The listener is a member of the window and the client only points to it, so the client and
// its thread must be gone before the window's memory is. A wrong order shows up as a
// use-after-free under AddressSanitizer and as a race under ThreadSanitizer.
TEST(MainWindowShutdown, ClientStopsBeforeListenerDies) {
    std::atomic<bool> destroyed{false};
    std::weak_ptr<vesk::ControlClient> client;
    ChattyClient* chatty = nullptr;
    auto window = std::make_unique<MainWindow>([&](vesk::INotificationHandler* handler) {
        auto made = std::make_shared<ChattyClient>(handler, &destroyed);
        client = made;
        chatty = made.get();
        return made;
    });
    MainWindowTestPeer::Settings(*window)->show();
    // Sending, and queued for the window; the events are not handled here, because the sanitizer
    // cannot see how Qt's event queue hands them from thread to thread.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return chatty->Sent() >= 1000; }));

    window.reset();  // while the client's thread is still sending

    EXPECT_TRUE(destroyed) << "the settings window must not keep the client alive";
    EXPECT_TRUE(client.expired());
    testsupport::DrainEvents();  // the notifications still queued died with the window
}

}  // namespace
