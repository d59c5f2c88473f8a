#include "ControlPanel/VeskControlPanel/QVeskListener.h"

#include <QMetaType>

QVeskListener::QVeskListener() : QObject(nullptr) {
    // Queued connections copy the argument through its meta-type; register it once.
    static const int stringType = qRegisterMetaType<std::string>("std::string");
    Q_UNUSED(stringType)
}

QVeskListener::~QVeskListener() = default;

void QVeskListener::OnNotification(const std::string& msg) {
    emit NotificationReceivedSignal(msg);
}
