#include "ControlPanel/VeskControlPanel/QVeskListener.h"

#include <QMetaType>

#include <utility>

QVeskListener::QVeskListener(std::size_t kept) : QObject(nullptr), kept_(kept) {
    // Queued connections copy the argument through its meta-type; register it once.
    static const int stringType = qRegisterMetaType<std::string>("std::string");
    Q_UNUSED(stringType)
    connect(this, &QVeskListener::DeliveryWanted, this, &QVeskListener::Deliver,
            Qt::QueuedConnection);
}

QVeskListener::~QVeskListener() = default;

void QVeskListener::OnNotification(const std::string& msg) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (first_.size() < kept_) {
            first_.push_back(msg);
        } else {
            if (newest_) {
                ++dropped_;
            }
            newest_ = msg;
        }
        post = !deliveryPosted_;
        deliveryPosted_ = true;
    }
    // One queued call carries everything that arrives until the GUI thread runs it. Qt drops
    // it with this object, so nothing is delivered once the listener is gone.
    if (post) {
        emit DeliveryWanted(QPrivateSignal());
    }
}

void QVeskListener::Deliver() {
    std::vector<std::string> first;
    std::optional<std::string> newest;
    qint64 dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first.swap(first_);
        newest.swap(newest_);
        std::swap(dropped, dropped_);
        deliveryPosted_ = false;
    }
    for (const std::string& text : first) {
        emit NotificationReceivedSignal(text);
    }
    if (dropped > 0) {
        emit NotificationsDroppedSignal(dropped);
    }
    if (newest) {
        emit NotificationReceivedSignal(*newest);
    }
}
