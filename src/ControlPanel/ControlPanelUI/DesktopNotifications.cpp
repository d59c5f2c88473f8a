#include "ControlPanel/ControlPanelUI/DesktopNotifications.h"

#include <QGuiApplication>

#if defined(VESK_HAVE_QTDBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#endif

namespace DesktopNotifications {

namespace {

constexpr int kServerAnswerWaitMs = 250;

}  // namespace

bool PlatformHasDesktopTray() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

bool TrayIconsUseDBus() {
#if defined(VESK_HAVE_QTDBUS)
    // Qt's own rule: the xcb and Wayland platforms ask the session bus whether a
    // StatusNotifierItem host is registered; platforms without a desktop (offscreen) never
    // use D-Bus.
    if (!PlatformHasDesktopTray()) {
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierWatcher")
         << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, kServerAnswerWaitMs);
    return reply.isValid() && reply.value().variant().toBool();
#else
    return false;
#endif
}

}  // namespace DesktopNotifications
