#include "ControlPanel/ControlPanelUI/SystemNotifications.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QList>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <cstddef>
#include <iterator>
#include <map>
#include <utility>

#include "ControlPanel/ControlPanelUI/BundleImage.h"
#include "ControlPanel/ControlPanelUI/DesktopNotifications.h"
#include "ControlPanel/ControlPanelUI/MainWindow.h"
#if defined(VESK_HAVE_QTDBUS)
#include "ControlPanel/ControlPanelUI/NotificationServer.h"
#endif
#if defined(VESK_HAVE_STATUS_NOTIFIER_ITEM)
#include "ControlPanel/ControlPanelUI/StatusNotifierItem.h"
#endif

namespace {

constexpr int kBalloonTimeoutMs = 10000;

// Every code but those of the connected and the paused picture shows the disconnected one.
TrayImage ImageOfCode(int icon) {
    switch (static_cast<TrayImage>(icon)) {
        case TrayImage::Connected:
            return TrayImage::Connected;
        case TrayImage::Paused:
            return TrayImage::Paused;
        default:
            return TrayImage::NotConnected;
    }
}

std::size_t IndexOf(TrayImage image) {
    return static_cast<std::size_t>(image);
}

// A tray image as the bundle's renderings at the sizes a notification area asks for, each read
// only when a size that needs it is asked for: a tray uses one or two of the six. The choice
// and the scaling are those of Qt's own icons made of the six pixmaps (the smallest rendering at
// least as large as asked for, else the largest, shrunk smoothly to fit), so a tray shows at
// every size what such an icon would show.
class TrayIconEngine : public QIconEngine {
public:
    explicit TrayIconEngine(QString name) : name_(std::move(name)) {}

    QIconEngine* clone() const override { return new TrayIconEngine(*this); }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QSize side = SideFor(size);
        return Fits(side, size) ? side : side.scaled(size, Qt::KeepAspectRatio);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        QPixmap shown = Rendering(SideFor(size));
        if (!Fits(shown.size(), size)) {
            shown = shown.scaled(shown.size().scaled(size, Qt::KeepAspectRatio),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        if (mode != QIcon::Normal) {
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            shown = QApplication::style()->generatedIconPixmap(mode, shown, &option);
        }
        return shown;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio = QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps)
                                ? qApp->devicePixelRatio()
                                : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override {
        QList<QSize> sizes;
        if (mode == QIcon::Normal && state == QIcon::Off) {
            for (const int side : kTraySizes) {
                sizes << QSize(side, side);
            }
        }
        return sizes;
    }

private:
    // The sizes a notification area asks an icon for; the bundle holds a square rendering of
    // each.
    static constexpr int kTraySizes[] = {16, 22, 24, 32, 48, 64};

    static bool Fits(const QSize& inner, const QSize& outer) {
        return inner.width() <= outer.width() && inner.height() <= outer.height();
    }

    static QSize SideFor(const QSize& size) {
        const qint64 wanted = qint64(size.width()) * size.height();
        for (const int side : kTraySizes) {
            if (qint64(side) * side >= wanted) {
                return QSize(side, side);
            }
        }
        return QSize(kTraySizes[std::size(kTraySizes) - 1], kTraySizes[std::size(kTraySizes) - 1]);
    }

    const QPixmap& Rendering(const QSize& side) {
        QPixmap& rendering = renderings_[side.width()];
        if (rendering.isNull()) {
            rendering =
                LoadPng(QStringLiteral(":/images/sized/%1-%2.png").arg(name_).arg(side.width()));
        }
        return rendering;
    }

    QString name_;
    std::map<int, QPixmap> renderings_;  // by side, as read
};

}  // namespace

SystemNotifications::SystemNotifications(QWidget* parent)
    : QWidget(parent), trayIcon(nullptr), menu(nullptr) {
    // The icon images come from the static resource bundle, which the linker does not
    // register by itself; the tray is built before any other user of the bundle.
    Q_INIT_RESOURCE(resources);
    setObjectName(QStringLiteral("SystemNotifications"));
    // Qt picks the tray's protocol as the icon is made; where balloons go, and what a primary
    // click means, follow it.
    trayViaDBus_ = DesktopNotifications::TrayIconsUseDBus();
    trayIcon = new QSystemTrayIcon(this);
    menu = new QMenu(this);
    icons_[IndexOf(TrayImage::Connected)] =
        QIcon(new TrayIconEngine(QStringLiteral("tray_icon_connected")));
    icons_[IndexOf(TrayImage::NotConnected)] =
        QIcon(new TrayIconEngine(QStringLiteral("tray_icon_disconnected")));
    icons_[IndexOf(TrayImage::Paused)] =
        QIcon(new TrayIconEngine(QStringLiteral("tray_icon_paused")));

    connect(trayIcon, &QSystemTrayIcon::activated, this, &SystemNotifications::activated);
    // Qt's own balloon (an XEMBED tray) takes a press on the icon while a balloon shows for a
    // click on the balloon as well, just before the icon's activation: that press opens the
    // menu or is the icon's click, and the balloon's function must not run for it. A click on
    // the balloon itself comes without an activation.
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, [this] {
        balloonClickPending_ = true;
        QTimer::singleShot(0, this, [this] {
            if (std::exchange(balloonClickPending_, false)) {
                emit balloonClicked();
            }
        });
    });
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this] { balloonClickPending_ = false; });

    if (auto* window = qobject_cast<MainWindow*>(parent)) {
        menu->addAction(window->openVisualiserAction);
        menu->addSeparator();
        menu->addAction(window->openControlPanelAction);
        menu->addAction(window->pauseAction);
        menu->addSeparator();
        menu->addAction(window->quitAction);
    }
    trayIcon->setContextMenu(menu);

    SetTrayState(CodeOf(TrayImage::NotConnected), tr("Corvane tracking service not connected"),
                 0.5);
    trayIcon->setVisible(true);
#if defined(VESK_HAVE_QTDBUS)
    if (trayViaDBus_) {
        desktopBalloons_ = new NotificationServer(this);
    }
#endif

#if defined(VESK_HAVE_STATUS_NOTIFIER_ITEM)
    // Qt never offers its icon to a StatusNotifierItem host that comes up later (the shell's
    // tray may start after an autostarted panel; on Wayland there is no other tray).
    if (!trayViaDBus_ && DesktopNotifications::PlatformHasDesktopTray() &&
        StatusNotifierItem::SessionBusAvailable()) {
        lateItem_ = new StatusNotifierItem(menu, this);
        connect(lateItem_, &StatusNotifierItem::hostAppeared, this,
                &SystemNotifications::TakeLateHost);
        connect(lateItem_, &StatusNotifierItem::activated, this, &SystemNotifications::activated);
        lateItem_->WatchForHost();
    }
#endif
}

void SystemNotifications::TakeLateHost() {
#if defined(VESK_HAVE_STATUS_NOTIFIER_ITEM)
    // One icon is enough: an XEMBED tray (X11) that took Qt's icon keeps it.
    if (lateItem_->IsShown() || QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    lateItem_->SetIcon(trayIcon->icon());
    lateItem_->SetToolTip(trayIcon->toolTip());
    lateItem_->Show();
    if (!lateItem_->IsShown()) {
        return;  // Qt's icon stays, for an XEMBED tray that may come
    }
    trayIcon->setVisible(false);  // nor does an XEMBED tray that comes later get a second one
    trayViaDBus_ = true;
    if (desktopBalloons_ == nullptr) {
        desktopBalloons_ = new NotificationServer(this);
    }
#endif
}

bool SystemNotifications::LateItemShown() const {
#if defined(VESK_HAVE_STATUS_NOTIFIER_ITEM)
    return lateItem_ != nullptr && lateItem_->IsShown();
#else
    return false;
#endif
}

SystemNotifications::~SystemNotifications() {
    // Leave the notification area now rather than when the QObject tree gets to the icon.
    trayIcon->setVisible(false);
#if defined(VESK_HAVE_STATUS_NOTIFIER_ITEM)
    // The item exports the menu, which the QObject tree would delete first.
    delete lateItem_;
#endif
}

void SystemNotifications::ShowTrayMessage(QString title, QString msg,
                                          QSystemTrayIcon::MessageIcon icon,
                                          std::function<void(void)> onClicked) {
#if defined(VESK_HAVE_QTDBUS)
    // On a D-Bus tray the balloon goes to the notification server ourselves, under the
    // product's name; Qt would send it under the program's and without its desktop entry.
    if (trayViaDBus_ && desktopBalloons_ != nullptr) {
        desktopBalloons_->Show(title, msg, icon, kBalloonTimeoutMs);
#if defined(VESK_HAVE_STATUS_NOTIFIER_ITEM)
        if (LateItemShown()) {
            lateItem_->ShowAttention(icon, kBalloonTimeoutMs);
        }
#endif
    } else
#endif
    {
        trayIcon->showMessage(title, msg, icon, kBalloonTimeoutMs);
    }
    lastMessage_ = ShownMessage{title, msg, icon, kBalloonTimeoutMs};
    ++messagesShown_;

    // Only the newest balloon's click does anything.
    disconnect(messageClickedConnection);
    messageClickedConnection = {};
    if (!onClicked) {
        return;
    }
#if defined(VESK_HAVE_QTDBUS)
    if (trayViaDBus_ && desktopBalloons_ != nullptr) {
        messageClickedConnection =
            connect(desktopBalloons_, &NotificationServer::clicked, std::move(onClicked));
        return;
    }
#endif
    messageClickedConnection =
        connect(this, &SystemNotifications::balloonClicked, std::move(onClicked));
}

void SystemNotifications::SetTrayState(int icon, QString toolTip, double gradientLoc) {
    Q_UNUSED(gradientLoc)
    // Each write makes the tray host redraw the icon, and the main window repeats the same
    // state every second while applications are tracking: write only what changes.
    if (trayIcon->toolTip() != toolTip) {
        trayIcon->setToolTip(toolTip);
#if defined(VESK_HAVE_STATUS_NOTIFIER_ITEM)
        if (LateItemShown()) {
            lateItem_->SetToolTip(toolTip);
        }
#endif
    }
    const QIcon& image = icons_[IndexOf(ImageOfCode(icon))];
    if (trayIcon->icon().cacheKey() != image.cacheKey()) {
        trayIcon->setIcon(image);
#if defined(VESK_HAVE_STATUS_NOTIFIER_ITEM)
        if (LateItemShown()) {
            lateItem_->SetIcon(image);
        }
#endif
    }
}
