#pragma once

// The three pictures of the tray icon, numbered as SystemNotifications::SetTrayState takes them:
// the main window chooses one, the tray icon shows it.
enum class TrayImage : int {
    Connected = 0,     // a tracking device is connected
    NotConnected = 1,  // the service or the device is not available; every other code too
    Paused = 2,        // tracking is paused
};

constexpr int CodeOf(TrayImage image) {
    return static_cast<int>(image);
}
