#pragma once

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "ControlPanel/ControlPanelUI/MainWindow.h"
#include "ControlPanel/ControlPanelUI/SettingsWindow.h"
#include "ControlPanel/ControlPanelUI/StatusWidget.h"
#include "ControlPanel/ControlPanelUI/SystemNotifications.h"
#include "ControlPanel/ControlPanelUI/TrayImage.h"
#include "ImageCompare.h"

// Reaches the main window's private parts, so tests can run an update without waiting for
// the timer and look at what the window owns.
class MainWindowTestPeer {
public:
    static void Update(MainWindow& w) { w.updateUIState(); }
    static void Updates(MainWindow& w, int count) {
        for (int i = 0; i < count; ++i) {
            w.updateUIState();
        }
    }
    static void ServerMessage(MainWindow& w, const std::string& text) {
        w.handleServerMessage(text);
    }
    // The settings window with its widgets: a window not shown yet builds them now, from
    // what it was told while it had none.
    static SettingsWindow* Settings(MainWindow& w) {
        w.settingsWindow->EnsureContent();
        return w.settingsWindow;
    }
    static SystemNotifications* Tray(MainWindow& w) { return w.systemNotifications; }
    static QTimer* Timer(MainWindow& w) { return w.updateTimer; }
    static QAction* OpenControlPanel(MainWindow& w) { return w.openControlPanelAction; }
    static QAction* OpenVisualiser(MainWindow& w) { return w.openVisualiserAction; }
    static QAction* Pause(MainWindow& w) { return w.pauseAction; }
    static QAction* Quit(MainWindow& w) { return w.quitAction; }
    static QVeskListener& Listener(MainWindow& w) { return w.listener; }
    static void SetResumeWait(MainWindow& w, std::chrono::milliseconds wait) {
        w.resumeWait = wait;
    }
    static bool ResumeHeld(MainWindow& w) { return w.heldResumeTimer->isActive(); }
};

inline void PrintTo(TrayImage image, std::ostream* os) {
    switch (image) {
        case TrayImage::Connected:
            *os << "Connected";
            return;
        case TrayImage::NotConnected:
            *os << "NotConnected";
            return;
        case TrayImage::Paused:
            *os << "Paused";
            return;
    }
    *os << "TrayImage(" << static_cast<int>(image) << ")";
}

namespace testsupport {

inline QSystemTrayIcon* TrayIcon(SystemNotifications* tray) {
    return tray->findChild<QSystemTrayIcon*>();
}

// Which of the three tray images the icon shows, by its pixels; none when it is none of them.
inline std::optional<TrayImage> ShownTrayImage(SystemNotifications* tray) {
    const QImage shown = TraySquare(TrayIcon(tray)->icon(), 48);
    const struct {
        TrayImage image;
        const char* file;
    } images[] = {{TrayImage::Connected, ":/images/tray_icon_connected.png"},
                  {TrayImage::NotConnected, ":/images/tray_icon_disconnected.png"},
                  {TrayImage::Paused, ":/images/tray_icon_paused.png"}};
    for (const auto& candidate : images) {
        const QImage expected = TraySquare(QIcon(QPixmap(candidate.file)), 48);
        if (!expected.isNull() && MaxChannelDifference(expected, shown) <= 2) {
            return candidate.image;
        }
    }
    return std::nullopt;
}

// The text of a status line's coloured label (the second label of a StatusWidget).
inline QString StatusText(SettingsWindow* settings, const char* objectName) {
    auto* widget = settings->findChild<StatusWidget*>(objectName);
    if (widget == nullptr) {
        return QStringLiteral("<no status widget>");
    }
    const auto labels = widget->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return labels.size() == 2 ? labels[1]->text() : QStringLiteral("<unexpected labels>");
}

inline QString TrackingStatus(SettingsWindow* s) {
    return StatusText(s, "trackingStatus");
}
inline QString CameraStatus(SettingsWindow* s) {
    return StatusText(s, "cameraStatus");
}

}  // namespace testsupport
