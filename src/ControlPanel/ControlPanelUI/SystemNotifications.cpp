#include "ControlPanel/ControlPanelUI/SystemNotifications.h"

#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include <utility>

#include "ControlPanel/ControlPanelUI/MainWindow.h"

namespace {

constexpr int kBalloonTimeoutMs = 10000;

QString TrayImage(int icon) {
    switch (icon) {
        case 0:
            return QStringLiteral(":/images/tray_icon_connected.png");
        case 2:
            return QStringLiteral(":/images/tray_icon_paused.png");
        default:
            return QStringLiteral(":/images/tray_icon_disconnected.png");
    }
}

}  // namespace

SystemNotifications::SystemNotifications(QWidget* parent)
    : QWidget(parent), trayIcon(nullptr), menu(nullptr) {
    // The icon images come from the static resource bundle, which the linker does not
    // register by itself; the tray is built before any other user of the bundle.
    Q_INIT_RESOURCE(resources);
    setObjectName(QStringLiteral("SystemNotifications"));
    trayIcon = new QSystemTrayIcon(this);
    menu = new QMenu(this);

    connect(trayIcon, &QSystemTrayIcon::activated, this, &SystemNotifications::activated);

    if (auto* window = qobject_cast<MainWindow*>(parent)) {
        menu->addAction(window->openVisualiserAction);
        menu->addSeparator();
        menu->addAction(window->openControlPanelAction);
        menu->addAction(window->pauseAction);
        menu->addSeparator();
        menu->addAction(window->quitAction);
    }
    trayIcon->setContextMenu(menu);

    SetTrayState(1, tr("Corvane tracking service not connected"), 0.5);
    trayIcon->setVisible(true);
}

SystemNotifications::~SystemNotifications() {
    // Leave the notification area now rather than when the QObject tree gets to the icon.
    trayIcon->setVisible(false);
}

void SystemNotifications::ShowTrayMessage(QString title, QString msg,
                                          QSystemTrayIcon::MessageIcon icon,
                                          std::function<void(void)> onClicked) {
    trayIcon->showMessage(title, msg, icon, kBalloonTimeoutMs);
    lastMessage_ = ShownMessage{title, msg, icon, kBalloonTimeoutMs};
    ++messagesShown_;

    // Only the newest balloon's click does anything.
    disconnect(messageClickedConnection);
    messageClickedConnection = {};
    if (onClicked) {
        messageClickedConnection =
            connect(trayIcon, &QSystemTrayIcon::messageClicked, std::move(onClicked));
    }
}

void SystemNotifications::SetTrayState(int icon, QString toolTip, double gradientLoc) {
    Q_UNUSED(gradientLoc)
    trayIcon->setToolTip(toolTip);
    trayIcon->setIcon(QIcon(QPixmap(TrayImage(icon))));
}
