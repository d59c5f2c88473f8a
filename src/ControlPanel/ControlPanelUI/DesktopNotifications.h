#pragma once

#include <QString>

// Which tray the desktop offers: Qt shows its icon through the StatusNotifierItem D-Bus
// protocol when a host for it is registered as the first icon is made.
namespace DesktopNotifications {

// Whether the platform is one of a desktop whose tray can be a StatusNotifierItem host (X11,
// Wayland).
bool PlatformHasDesktopTray();

// Whether Qt takes the D-Bus path for a tray icon made now. Linux only; false elsewhere.
bool TrayIconsUseDBus();

}  // namespace DesktopNotifications
