#include "ControlPanel/ControlPanelUI/SystemNotifications.h"

#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include <utility>

#include "ControlPanel/ControlPanelUI/BundleImage.h"
#include "ControlPanel/ControlPanelUI/DesktopNotifications.h"
#include "ControlPanel/ControlPanelUI/MainWindow.h"

namespace {

constexpr int kBalloonTimeoutMs = 10000;

enum TrayImage { ConnectedImage, DisconnectedImage, PausedImage };

TrayImage ImageOfCode(int icon) {
    switch (icon) {
        case 0:
            return ConnectedImage;
        case 2:
            return PausedImage;
        default:
            return DisconnectedImage;
    }
}

// A tray image as the bundle's renderings at the sizes a notification area asks for. Decoding
// the full-size image and scaling it for the tray would keep about a megabyte of pixels for the
// life of the process, and its conversion starts a pool of threads.
QIcon LoadTrayIcon(const QString& name) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(LoadPng(QStringLiteral(":/images/sized/%1-%2.png").arg(name).arg(size)));
    }
    return icon;
}

}  // namespace

SystemNotifications::SystemNotifications(QWidget* parent)
    : QWidget(parent), trayIcon(nullptr), menu(nullptr) {
    // The icon images come from the static resource bundle, which the linker does not
    // register by itself; the tray is built before any other user of the bundle.
    Q_INIT_RESOURCE(resources);
    setObjectName(QStringLiteral("SystemNotifications"));
    // Qt picks the tray's protocol as the icon is made; balloon texts depend on it.
    trayViaDBus_ = DesktopNotifications::TrayIconsUseDBus();
    trayIcon = new QSystemTrayIcon(this);
    menu = new QMenu(this);
    icons_[ConnectedImage] = LoadTrayIcon(QStringLiteral("tray_icon_connected"));
    icons_[DisconnectedImage] = LoadTrayIcon(QStringLiteral("tray_icon_disconnected"));
    icons_[PausedImage] = LoadTrayIcon(QStringLiteral("tray_icon_paused"));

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
    trayIcon->showMessage(title, DesktopNotifications::BalloonText(msg, trayViaDBus_), icon,
                          kBalloonTimeoutMs);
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
    // Each write makes the tray host redraw the icon, and the main window repeats the same
    // state every second while applications are tracking: write only what changes.
    if (trayIcon->toolTip() != toolTip) {
        trayIcon->setToolTip(toolTip);
    }
    const QIcon& image = icons_[ImageOfCode(icon)];
    if (trayIcon->icon().cacheKey() != image.cacheKey()) {
        trayIcon->setIcon(image);
    }
}
