#pragma once

#include <QObject>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ControlPanel/ControlClient/ControlClient.h"

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_INTERFACE(vesk::INotificationHandler, "vesk::INotificationHandler")

// Turns the client's notification callbacks (network thread) into Qt signals on the GUI
// thread, which the main window receives through a queued connection.
//
// What waits for the GUI thread is bounded: of the texts that arrive while it is busy, the
// first `kept` and the newest are passed on, in order, and the ones between are only counted
// (NotificationsDroppedSignal, just before the newest). A torrent of notifications then costs
// a few texts and one queued call per turn of the GUI thread, however fast it comes; a
// receiver that shows at most `kept` at once and then only the newest shows the same as if it
// had had every text.
class QVeskListener : public QObject, public vesk::INotificationHandler {
    Q_OBJECT
    Q_INTERFACES(vesk::INotificationHandler)

public:
    explicit QVeskListener(std::size_t kept = 5);
    ~QVeskListener() override;

    void OnNotification(const std::string& msg) override;

signals:
    void NotificationReceivedSignal(const std::string& msg);
    void NotificationsDroppedSignal(qint64 count);
    // The one hop from the network thread: queued to Deliver, on this object's thread.
    void DeliveryWanted(QPrivateSignal);

private:
    void Deliver();  // GUI thread

    const std::size_t kept_;
    std::mutex mutex_;  // guards what follows; no signal is emitted while it is held
    std::vector<std::string> first_;
    std::optional<std::string> newest_;
    qint64 dropped_ = 0;
    bool deliveryPosted_ = false;
};
