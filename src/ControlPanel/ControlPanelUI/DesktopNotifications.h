#pragma once

#include <QString>

// Qt shows a tray icon through the StatusNotifierItem D-Bus protocol when a host for it is
// registered as the first icon is made, and then hands balloons to the desktop's
// notification server (org.freedesktop.Notifications) with their text as it is. Servers that
// support body markup read that text as markup, so a service text such as "a <b> & c" would
// lose its "<b>" and its "&". These helpers tell when, and prepare the text for it.
namespace DesktopNotifications {

// Whether the platform is one of a desktop whose tray can be a StatusNotifierItem host (X11,
// Wayland).
bool PlatformHasDesktopTray();

// Whether Qt takes the D-Bus path for a tray icon made now. Linux only; false elsewhere.
bool TrayIconsUseDBus();

// Whether the session's notification server reads balloon text as markup (it lists the
// "body-markup" capability). Asks the server, waiting at most a quarter of a second.
bool ServerReadsMarkup();

// `text` as the notification server should receive it so that the user sees it unchanged:
// escaped where the server reads markup.
QString BalloonText(const QString& text, bool viaDBus);

}  // namespace DesktopNotifications
