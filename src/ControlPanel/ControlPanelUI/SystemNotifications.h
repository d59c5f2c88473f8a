#pragma once

#include <QIcon>
#include <QMetaObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <array>
#include <functional>

#include "ControlPanel/ControlPanelUI/TrayImage.h"

class NotificationServer;
class QMenu;
class StatusNotifierItem;

// The control panel's icon in the notification area, with the main window's four actions as
// its context menu, and the balloons shown from it. It starts as "service not connected"; every
// later picture, tooltip and balloon comes from the main window, and this class knows nothing
// of the tracking service. On a D-Bus tray the balloons go to the desktop's notification
// server, and where a StatusNotifierItem host comes up only after the icon was made, an item of
// our own shows the same icon there. Never shown itself.
class SystemNotifications : public QWidget {
    Q_OBJECT

public:
    // `parent` must be the MainWindow, with its actions already created.
    explicit SystemNotifications(QWidget* parent);
    ~SystemNotifications() override;

    // What the last ShowTrayMessage call was given to show, and how many calls there were.
    struct ShownMessage {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
        int timeoutMs = 0;
    };
    const ShownMessage& LastMessage() const { return lastMessage_; }
    int MessagesShown() const { return messagesShown_; }

    // Whether a primary click on the icon means "open": a StatusNotifierItem host sends only
    // `Activate` for a click or a double click (Qt's Trigger), while the XEMBED and Windows
    // trays report single and double clicks apart and only a double click opens.
    bool PrimaryClickOpens() const { return trayViaDBus_; }

signals:
    void activated(QSystemTrayIcon::ActivationReason reason);
    // The user clicked the balloon shown last from Qt's icon (not the icon while it showed).
    void balloonClicked();

public slots:
    void ShowTrayMessage(QString title, QString msg, QSystemTrayIcon::MessageIcon icon,
                         std::function<void(void)> onClicked = {});
    // `icon` is a TrayImage's code; `gradientLoc` has no effect.
    void SetTrayState(int icon, QString toolTip, double gradientLoc = 0.5);

private:
    // A StatusNotifierItem host has come up after the icon was made.
    void TakeLateHost();
    bool LateItemShown() const;

    QSystemTrayIcon* trayIcon;
    QMenu* menu;
    QMetaObject::Connection messageClickedConnection;

    // Whether balloons go to the desktop's notification server over D-Bus.
    bool trayViaDBus_ = false;
    // Where balloons go on a D-Bus tray (null elsewhere); a child of this object.
    NotificationServer* desktopBalloons_ = nullptr;
    // Our own item for a host that comes after Qt decided there is no D-Bus tray; null where
    // Qt's icon is on D-Bus already or there is no session bus. Qt child of this object.
    StatusNotifierItem* lateItem_ = nullptr;
    ShownMessage lastMessage_;
    int messagesShown_ = 0;
    bool balloonClickPending_ = false;  // Qt reported a balloon click; no activation came yet

    // The three pictures, by TrayImage; each reads a rendering when a size is first asked for.
    std::array<QIcon, 3> icons_;
};
