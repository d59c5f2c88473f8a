#pragma once

#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ControlPanel/ControlClient/ControlClient.h"
#include "ControlPanel/ControlPanelUI/StatusWidget.h"
#include "ControlPanel/ControlPanelUI/TrayImage.h"
#include "ControlPanel/VeskControlPanel/QVeskListener.h"

class NotificationPacer;
class QAction;
class QTimer;
class SettingsWindow;
class SystemNotifications;

// The hidden controller window: owns the tray-menu actions, the notification listener, the
// tray icon, the settings window and the service client, and drives them once a second.
//
// Public interface used by the application object; the rest is the implementation's.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Builds the service client; the default talks to the local tracking service.
    using ClientFactory =
        std::function<std::shared_ptr<vesk::ControlClient>(vesk::INotificationHandler*)>;

    MainWindow();
    explicit MainWindow(ClientFactory factory);
    ~MainWindow() override;

    // Action for a "resumeService" command from a second start: resumes tracking on every
    // device the client knows. One that comes before the service has listed a device (a
    // second start at log-in, beside the first) is held until it has, for a bounded time.
    void ResumeAllDevices();

public slots:
    void ShowSettingsWindow();
    void StartVisualiserSlot();

private slots:
    void handleServerMessage(std::string msg);
    void updateUIState();
    void ToggleDevicesPausedSlot();

private:
    friend class SystemNotifications;  // puts the four actions into the tray menu
    friend class MainWindowTestPeer;

    // What the tray last announced, so that each change is announced once.
    enum TrayStatus {
        ServiceNotRunning = 0,
        Undetermined = 1,
        DeviceConnected = 9,
        DeviceNotConnected = 10,
    };

    // The steps of updateUIState, in the order it takes them.
    void RequestServiceState();
    void ShowPauseEntryAndSettings(bool connected);
    void CountStartupUpdate();
    void ShowRunningService();
    void ShowNoDevice();
    void ShowCurrentDevice();
    void AnnounceStoppedService();

    void ApplyHeldResume();
    void BringToFront(QWidget* w);
    bool HasDevices();
    StatusWidget::Status CurrentDeviceStatus();
    void UpdatePauseAction(bool deviceKnown);
    void ShowPauseEntry(bool resume);
    void ShowPauseChoice();
    // The tray's paused picture and tooltip as `paused` says, for a device that is shown.
    void ShowPausedOnTray();
    void ShowTrayNotification(const QString& title, const QString& message,
                              QSystemTrayIcon::MessageIcon icon, std::function<void()> onClicked);
    void SetTray(TrayImage image, const QString& toolTip);
    void ShowStatusLines(StatusWidget::Status tracking, StatusWidget::Status camera);

    QAction* openControlPanelAction;
    QAction* openVisualiserAction;
    QAction* pauseAction;
    QAction* quitAction;
    QVeskListener listener;
    SettingsWindow* settingsWindow;
    SystemNotifications* systemNotifications;
    QTimer* updateTimer;
    int updateCount;
    TrayStatus trayStatus;
    bool startupGraceOver;
    bool paused;
    int deviceId;
    std::shared_ptr<vesk::ControlClient> client;

    // Whether the pause entry offers to resume; it starts offering to pause.
    bool pauseEntryResumes = false;
    // The picture last given to the tray, so a stale paused picture can be corrected.
    TrayImage trayImage = TrayImage::NotConnected;
    // What the settings window's two status lines show, so that every update can make them
    // tell the current state (an outage in the start-up grace period changes them but not the
    // tray status); they start as the panel's reset state.
    StatusWidget::Status trackingLine = StatusWidget::Bad;
    StatusWidget::Status cameraLine = StatusWidget::Unknown;
    // Between the service's notifications and the tray's balloons.
    NotificationPacer* notificationPacer = nullptr;
    // A resume held until the service lists a device: looked at this often until then, and
    // dropped, with a log line, once the wait is over.
    QTimer* heldResumeTimer = nullptr;
    std::chrono::steady_clock::time_point heldResumeUntil;
    std::chrono::milliseconds resumeWait{30000};
};
