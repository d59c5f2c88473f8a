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

// Stands in for the main window's view of the bridge: the texts in order, with the count of
// those dropped on the way written where it came ("<N dropped>").
struct Delivered {
    std::vector<std::string> items;
    Receiver receiver{&items};

    explicit Delivered(QVeskListener& listener) {
        QObject::connect(&listener, &QVeskListener::NotificationReceivedSignal, &receiver,
                         &Receiver::Handle, Qt::QueuedConnection);
        QObject::connect(
            &listener, &QVeskListener::NotificationsDroppedSignal, &receiver,
            [this](qint64 count) { items.push_back("<" + std::to_string(count) + " dropped>"); },
            Qt::QueuedConnection);
    }
};

void SendFromNetworkThread(QVeskListener& listener, const std::vector<std::string>& texts) {
    std::thread network([&] {
        for (const auto& text : texts) {
            static_cast<vesk::INotificationHandler&>(listener).OnNotification(text);
        }
    });
    network.join();
}

// Notifications from the network thread are handled later on the GUI thread, in order and
// with the exact texts, including the empty one.
TEST(NotificationBridge, DeliversInOrderAcrossThreads) {
    QVeskListener listener(8);
    Delivered delivered(listener);

    const std::vector<std::string> sent = {"first", "", "caf\xC3\xA9 \xE2\x9C\x93", "last"};
    SendFromNetworkThread(listener, sent);

    // The GUI thread has been busy until now: nothing may have run on it yet.
    EXPECT_TRUE(delivered.items.empty());

    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return delivered.items.size() >= 4; }));
    testsupport::DrainEvents();
    EXPECT_EQ(delivered.items, sent);
}

// What waits for a busy GUI thread is bounded: the first texts and the newest are delivered,
// the ones between counted; once delivered, the bridge starts afresh.
TEST(NotificationBridge, KeepsTheFirstAndTheNewestOfATorrentAndCountsTheRest) {
    QVeskListener listener(3);
    Delivered delivered(listener);

    std::vector<std::string> torrent;
    for (int i = 0; i < 100000; ++i) {
        torrent.push_back("torrent " + std::to_string(i));
    }
    SendFromNetworkThread(listener, torrent);
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return delivered.items.size() >= 5; }));
    testsupport::DrainEvents();
    EXPECT_EQ(delivered.items, (std::vector<std::string>{"torrent 0", "torrent 1", "torrent 2",
                                                         "<99996 dropped>", "torrent 99999"}));

    delivered.items.clear();
    SendFromNetworkThread(listener, {"a", "b", "c", "d"});
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return delivered.items.size() >= 4; }));
    testsupport::DrainEvents();
    EXPECT_EQ(delivered.items, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// While the GUI thread keeps up, nothing is dropped, however many come one after another.
TEST(NotificationBridge, DropsNothingWhileTheGuiThreadKeepsUp) {
    QVeskListener listener(1);
    Delivered delivered(listener);
    std::vector<std::string> sent;
    for (int i = 0; i < 50; ++i) {
        sent.push_back("note " + std::to_string(i));
        SendFromNetworkThread(listener, {sent.back()});
        ASSERT_TRUE(
            testsupport::ProcessEventsUntil([&] { return delivered.items.size() == sent.size(); }));
    }
    testsupport::DrainEvents();
    EXPECT_EQ(delivered.items, sent);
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
