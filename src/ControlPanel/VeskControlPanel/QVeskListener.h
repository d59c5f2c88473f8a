#pragma once

#include <QObject>

#include <string>

#include "ControlPanel/ControlClient/ControlClient.h"

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_INTERFACE(vesk::INotificationHandler, "vesk::INotificationHandler")

// Turns the client's notification callbacks (network thread) into a Qt signal, which the
// main window receives through a queued connection on the GUI thread.
class QVeskListener : public QObject, public vesk::INotificationHandler {
    Q_OBJECT
    Q_INTERFACES(vesk::INotificationHandler)

public:
    QVeskListener();
    ~QVeskListener() override;

    void OnNotification(const std::string& msg) override;

signals:
    void NotificationReceivedSignal(const std::string& msg);
};
