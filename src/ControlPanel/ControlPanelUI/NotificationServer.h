#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <deque>
#include <optional>
#include <set>

class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// The desktop's standard icon name for a balloon's icon; empty for none.
QString DesktopIconName(QSystemTrayIcon::MessageIcon icon);

// The desktop's notification server (org.freedesktop.Notifications on the session bus), as
// balloons of a D-Bus tray reach it: sent under the program's display name with its desktop
// entry named, so desktops show the product's name and icon with them, and with their text
// escaped where the server reads body markup, so that the user sees it as it is.
//
// Whether it reads markup is asked once per server, without waiting: again only when another
// program takes the server's name. Balloons shown before the first answer wait for it, at most
// a quarter of a second, and keep their order.
//
// Where the server offers actions, each balloon carries the default one, so that a click on it
// comes back as the server's ActionInvoked for the balloon's id.
class NotificationServer : public QObject {
    Q_OBJECT

public:
    explicit NotificationServer(QObject* parent = nullptr);
    ~NotificationServer() override;

    void Show(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
              int timeoutMs);

signals:
    // One of our balloons still on show was clicked (its default action invoked).
    void clicked();

private slots:
    // Connected by name: the only form QDBusConnection::connect has.
    void OnActionInvoked(uint id, const QString& action, const QDBusMessage& signal);
    void OnNotificationClosed(uint id, uint reason, const QDBusMessage& signal);

private:
    struct Balloon {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
        int timeoutMs;
    };

    void AskCapabilities();
    void SendWaiting();
    void Send(const Balloon& balloon);
    // Whether a signal comes from the server that owns the name now: anyone on the bus may
    // send one under its interface.
    bool FromServer(const QDBusMessage& signal) const;

    QDBusServiceWatcher* ownerWatcher_ = nullptr;  // Qt child of this object
    std::optional<bool> readsMarkup_;              // of the server that owns the name now
    bool offersActions_ = false;                   // of the same server, once it has answered
    QString serverName_;                           // its unique bus name; empty if unknown
    bool asking_ = false;
    unsigned owner_ = 0;  // counts the name's owners, so an old server's answer is known
    std::deque<Balloon> waiting_;
    QTimer answerWait_;
    std::set<uint> shownBalloons_;  // ids the current server gave our balloons, until closed
};
