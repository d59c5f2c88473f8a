#include <gtest/gtest.h>

#include <QMetaType>
#include <QObject>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControlPanel/VeskControlPanel/QVeskListener.h"
#include "QtTestSupport.h"

namespace {

// Stands in for the main window: collects what reaches it on the GUI thread.
class Receiver : public QObject {
public:
    explicit Receiver(std::vector<std::string>* sink) : sink_(sink) {}
    void Handle(std::string msg) {
        EXPECT_EQ(QThread::currentThread(), thread()) << "must run on the receiver's thread";
        sink_->push_back(std::move(msg));
    }

private:
    std::vector<std::string>* sink_;
};

TEST(NotificationBridge, IsAHandlerAndRegistersStringMetaType) {
    QVeskListener listener;

    vesk::INotificationHandler* handler = &listener;
    EXPECT_EQ(qobject_cast<vesk::INotificationHandler*>(&listener), handler);
    EXPECT_EQ(listener.qt_metacast("vesk::INotificationHandler"), static_cast<void*>(handler));
    EXPECT_NE(QMetaType::type("std::string"), 0) << "queued delivery needs the meta-type";
    EXPECT_GE(listener.metaObject()->indexOfSignal("NotificationReceivedSignal(std::string)"), 0);
}

// Notifications from the network thread are handled later on the GUI thread, in order and
// with the exact texts, including the empty one.
TEST(NotificationBridge, DeliversInOrderAcrossThreads) {
    QVeskListener listener;
    std::vector<std::string> received;
    Receiver receiver(&received);
    QObject::connect(&listener, &QVeskListener::NotificationReceivedSignal, &receiver,
                     &Receiver::Handle, Qt::QueuedConnection);

    std::vector<std::string> sent = {"first", "", "caf\xC3\xA9 \xE2\x9C\x93", "last"};
    for (int i = 0; i < 500; ++i) {
        sent.push_back("burst " + std::to_string(i));
    }
    std::thread network([&] {
        for (const auto& text : sent) {
            static_cast<vesk::INotificationHandler&>(listener).OnNotification(text);
        }
    });
    network.join();

    // The GUI thread has been busy until now: nothing may have run on it yet.
    EXPECT_TRUE(received.empty());

    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return received.size() >= sent.size(); }));
    testsupport::DrainEvents();
    EXPECT_EQ(received, sent);
}

// Notifications still queued when the receiver goes away are dropped, never delivered.
TEST(NotificationBridge, QueuedNotificationsDieWithTheReceiver) {
    QVeskListener listener;
    std::vector<std::string> received;
    auto receiver = std::make_unique<Receiver>(&received);
    QObject::connect(&listener, &QVeskListener::NotificationReceivedSignal, receiver.get(),
                     &Receiver::Handle, Qt::QueuedConnection);

    std::thread network([&] { listener.OnNotification("too late"); });
    network.join();
    receiver.reset();
    testsupport::DrainEvents();

    EXPECT_TRUE(received.empty());
}

}  // namespace
