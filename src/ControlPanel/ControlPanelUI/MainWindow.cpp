#include "ControlPanel/ControlPanelUI/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>

#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "ControlPanel/ControlPanelUI/NotificationPacer.h"
#include "ControlPanel/ControlPanelUI/ServiceText.h"
#include "ControlPanel/ControlPanelUI/SettingsWindow.h"
#include "ControlPanel/ControlPanelUI/SystemNotifications.h"
#include "ControlPanel/ControlPanelUI/VisualiserLauncher.h"
#include "log/Log.h"

namespace {

constexpr int kUpdateIntervalMs = 1000;
constexpr int kStartupGraceUpdates = 5;
// Service notifications shown at once, and then at most one per interval.
constexpr int kNotificationBurst = 5;
constexpr std::chrono::milliseconds kNotificationInterval{1000};

// How soon a held resume follows the device list it waits for.
constexpr int kHeldResumeCheckMs = 100;

QString PauseText() {
    return QCoreApplication::translate("ControlPanelUI", "Pause Tracking");
}
QString ResumeText() {
    return QCoreApplication::translate("ControlPanelUI", "Resume Tracking");
}
QString QuitText() {
    return QCoreApplication::translate("MainWindow", "Quit Control Panel", "Close Application");
}

}  // namespace

MainWindow::MainWindow() : MainWindow(ClientFactory(&vesk::CreateControlClient)) {}

// The actions exist before the listener, and both before the tray icon that shows them.
MainWindow::MainWindow(ClientFactory factory)
    : QMainWindow(nullptr, Qt::FramelessWindowHint),
      openControlPanelAction(new QAction(tr("Open Control Panel"), this)),
      openVisualiserAction(new QAction(tr("Open Visualizer"), this)),
      pauseAction(new QAction(PauseText(), this)),
      quitAction(new QAction(QuitText(), this)),
      listener(kNotificationBurst),
      settingsWindow(nullptr),
      systemNotifications(nullptr),
      updateTimer(nullptr),
      updateCount(0),
      trayStatus(ServiceNotRunning),
      startupGraceOver(false),
      paused(false),
      deviceId(0) {
    systemNotifications = new SystemNotifications(this);
    // Windows and task switchers show the program's own mark, not a tray state; the tray
    // has already registered the image bundle.
    QImageReader appIcon(QStringLiteral(":/images/app_icon.png"), "png");
    appIcon.setAutoDetectImageFormat(false);
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(appIcon.read())));

    notificationPacer = new NotificationPacer(
        [this](const std::string& text) {
            ShowTrayNotification(tr("Corvane Tracking Service"),
                                 ShownServiceText(tr(text.c_str()), ServiceTextLines::Kept),
                                 QSystemTrayIcon::Warning, {});
        },
        kNotificationBurst, kNotificationInterval, this);
    // The client may deliver a notification as soon as it exists, before this constructor
    // has finished; a signal emitted before the connection would be lost.
    connect(&listener, &QVeskListener::NotificationReceivedSignal, this,
            &MainWindow::handleServerMessage, Qt::QueuedConnection);
    connect(
        &listener, &QVeskListener::NotificationsDroppedSignal, this,
        [this](qint64 count) { notificationPacer->CountNotShown(count); }, Qt::QueuedConnection);
    client = factory(&listener);

    setObjectName(QStringLiteral("MainWindow"));

    if (QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/now/Now-Regular.otf")) != -1) {
        QApplication::setFont(QFont(QStringLiteral("Now-Regular"), -1, -1, false));
    }

    // Hiding or closing windows never ends the program; only the quit action does.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    connect(quitAction, &QAction::triggered, QCoreApplication::instance(), &QCoreApplication::quit);
    connect(openControlPanelAction, &QAction::triggered, this, &MainWindow::ShowSettingsWindow);
    connect(pauseAction, &QAction::triggered, this, &MainWindow::ToggleDevicesPausedSlot);
    pauseAction->setEnabled(false);  // until an update finds a device to pause
    connect(openVisualiserAction, &QAction::triggered, this, &MainWindow::StartVisualiserSlot);

    settingsWindow = new SettingsWindow(client);
    settingsWindow->setStyleSheet(
        QStringLiteral("QWidget#borderWidget{border: 1px solid black; margin: 0px;}"));
    connect(settingsWindow, &SettingsWindow::OpenVisualiserSignal, this,
            &MainWindow::StartVisualiserSlot);

    setWindowTitle(tr("Vesk Motion Software"));
    updateTimer = new QTimer(this);
    connect(updateTimer, &QTimer::timeout, this, &MainWindow::updateUIState);

    connect(
        systemNotifications, &SystemNotifications::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick ||
                (reason == QSystemTrayIcon::Trigger && systemNotifications->PrimaryClickOpens())) {
                ShowSettingsWindow();
            }
        });

    heldResumeTimer = new QTimer(this);
    heldResumeTimer->setInterval(kHeldResumeCheckMs);
    connect(heldResumeTimer, &QTimer::timeout, this, &MainWindow::ApplyHeldResume);

    updateTimer->start(kUpdateIntervalMs);
}

// The client holds a plain pointer to `listener`, so the client and its network thread must be
// gone before the listener is. The settings window shares the client: it lets go first, and is
// deleted here too rather than left to the end of the process.
MainWindow::~MainWindow() {
    hide();
    updateTimer->stop();
    if (heldResumeTimer->isActive()) {
        LOG_AT(corvane::log::Warning,
               "resumeService dropped: quit before the service listed a device");
    }
    if (settingsWindow != nullptr) {
        settingsWindow->ReleaseClient();
    }
    client.reset();  // the last reference: joins the transport's threads
    delete settingsWindow;
    settingsWindow = nullptr;
}

void MainWindow::ResumeAllDevices() {
    heldResumeUntil = std::chrono::steady_clock::now() + resumeWait;
    ApplyHeldResume();
}

// A request made without a connection is dropped, and before the first device list there is
// no device to resume: either way the resume waits, and is looked at again shortly.
void MainWindow::ApplyHeldResume() {
    const std::set<int> ids = client->IsConnected() ? client->DeviceIds() : std::set<int>();
    if (ids.empty()) {
        if (std::chrono::steady_clock::now() < heldResumeUntil) {
            if (!heldResumeTimer->isActive()) {
                heldResumeTimer->start();
            }
            return;
        }
        heldResumeTimer->stop();
        LOG_AT(corvane::log::Warning,
               "resumeService dropped: the service listed no device in {:g} s",
               std::chrono::duration<double>(resumeWait).count());
        return;
    }
    heldResumeTimer->stop();
    for (int id : ids) {
        client->SetPause(id, false);
    }
    paused = false;
    ShowPauseChoice();
}

void MainWindow::ShowSettingsWindow() {
    if (settingsWindow != nullptr) {
        BringToFront(settingsWindow);
    }
}

void MainWindow::StartVisualiserSlot() {
    LaunchVisualiser();
}

void MainWindow::handleServerMessage(std::string msg) {
    notificationPacer->Submit(std::move(msg));
}

void MainWindow::updateUIState() {
    // One wake of the transport's network thread for the seven requests, not one each, and only
    // once this update is done: the network thread and the service it wakes then do not take
    // this thread's core in the middle of it, and no answer to these requests can change the
    // cache while it is read.
    vesk::RequestBatch batch(*client);
    RequestServiceState();

    // Everything from here on reads what the client cached from earlier answers.
    const bool connected = client->IsConnected();
    ShowPauseEntryAndSettings(connected);
    CountStartupUpdate();
    if (connected) {
        ShowRunningService();
        return;
    }
    ShowStatusLines(StatusWidget::Stopped, StatusWidget::Disconnected);
    // Once per outage, and only after the start-up grace period. Logged here, so the line
    // names the update.
    if (startupGraceOver && trayStatus != ServiceNotRunning) {
        LOG_AT(corvane::log::Warning, "Corvane {} is not running", "Tracking Service");
        AnnounceStoppedService();
    }
}

// Three requests about the service, then four about the device with the highest id: the
// device this update describes.
void MainWindow::RequestServiceState() {
    client->RequestDevices();
    client->RequestAllowImages();
    client->RequestServerInfo();

    deviceId = client->HighestDeviceId();
    client->RequestPause(deviceId);
    client->RequestDeviceInfo(deviceId);
    client->RequestCameraOrientation(deviceId);
    client->RequestImageMask(deviceId);
}

void MainWindow::ShowPauseEntryAndSettings(bool connected) {
    const bool deviceKnown = connected && HasDevices();
    // A device list cached since deviceId was read may not hold that device, whose missing
    // record would read as paused: the entry keeps what it shows until a settled list.
    if (!deviceKnown || client->HighestDeviceId() == deviceId) {
        UpdatePauseAction(deviceKnown);
    }
    settingsWindow->EnableSettings(connected, deviceKnown);
    settingsWindow->UpdateImagesMode();
    settingsWindow->UpdateVersionInfo();
}

// A service that is not reachable in the first updates may still be starting: an outage that
// lasts past them is announced, even if it began before the program did.
void MainWindow::CountStartupUpdate() {
    ++updateCount;
    if (!startupGraceOver && updateCount >= kStartupGraceUpdates) {
        if (trayStatus == ServiceNotRunning) {
            trayStatus = Undetermined;
        }
        startupGraceOver = true;
    }
}

void MainWindow::ShowRunningService() {
    if (!HasDevices()) {
        ShowNoDevice();
        return;
    }
    // The network thread may have cached a new device list since deviceId was read, an empty
    // one or one with another highest device; the next update reads a settled list rather than
    // describing a device that is gone.
    if (!HasDevices() || client->HighestDeviceId() != deviceId) {
        return;
    }
    ShowCurrentDevice();
}

void MainWindow::ShowNoDevice() {
    ShowStatusLines(StatusWidget::Idle, StatusWidget::Disconnected);
    if (trayStatus != DeviceNotConnected) {
        trayStatus = DeviceNotConnected;
        SetTray(TrayImage::NotConnected, tr("Corvane tracking device not connected"));
    }
}

void MainWindow::ShowCurrentDevice() {
    settingsWindow->SetCameraOrientation(client->DeviceOrientation(deviceId));
    if (trayStatus != DeviceConnected) {
        trayStatus = DeviceConnected;
        SetTray(TrayImage::Connected, tr("Corvane tracking device connected"));
    }
    // The camera line follows the current device: another device can become the highest
    // one, and a new device's type arrives an update or so after the device itself.
    const StatusWidget::Status camera = CurrentDeviceStatus();
    if (paused) {
        SetTray(TrayImage::Paused, tr("Tracking paused"));
    }
    if (client->ClientCount(deviceId) == 0) {
        ShowStatusLines(StatusWidget::Idle, camera);
        // Without clients the tray is otherwise left alone, but it must not go on claiming
        // that tracking is paused once the device has been resumed.
        ShowPausedOnTray();
        return;
    }
    ShowStatusLines(paused ? StatusWidget::Paused : StatusWidget::Tracking, camera);
    if (!paused) {
        SetTray(TrayImage::Connected, tr("Corvane tracking device connected"));
    }
}

void MainWindow::AnnounceStoppedService() {
    const QString title =
        tr("Corvane %1 is not running").arg(tr("Tracking Service"), 0, QLatin1Char(' '));
    SetTray(TrayImage::NotConnected, title);
    ShowTrayNotification(
        title, tr("You may need to start it manually.", "Service not running detail text"),
        QSystemTrayIcon::Warning, {});
    trayStatus = ServiceNotRunning;
}

void MainWindow::ToggleDevicesPausedSlot() {
    const std::set<int> ids = client->DeviceIds();
    if (ids.empty()) {
        return;  // nothing to pause or resume; the entry is disabled then
    }
    paused = !paused;
    for (int id : ids) {
        client->SetPause(id, paused);
    }
    ShowPauseChoice();
}

// The entry, the tray and the status line show the choice at once, rather than the state it
// replaced until the next update.
void MainWindow::ShowPauseChoice() {
    ShowPauseEntry(paused);
    if (trayStatus == DeviceConnected) {
        ShowPausedOnTray();
        if (trackingLine == StatusWidget::Tracking || trackingLine == StatusWidget::Paused) {
            ShowStatusLines(paused ? StatusWidget::Paused : StatusWidget::Tracking, cameraLine);
        }
    }
}

void MainWindow::ShowPausedOnTray() {
    if (paused) {
        SetTray(TrayImage::Paused, tr("Tracking paused"));
    } else if (trayImage == TrayImage::Paused) {
        SetTray(TrayImage::Connected, tr("Corvane tracking device connected"));
    }
}

void MainWindow::BringToFront(QWidget* w) {
    if (w->isMinimized()) {
        w->showNormal();
    }
    w->show();
    w->activateWindow();
    w->raise();
}

bool MainWindow::HasDevices() {
    return client->DeviceCount() != 0;
}

StatusWidget::Status MainWindow::CurrentDeviceStatus() {
    const std::string hardware = client->DeviceHardware(deviceId);
    if (hardware == "SKT40") {
        return StatusWidget::KT40Connected;
    }
    if (hardware == "VMC") {
        return StatusWidget::VMCConnected;
    }
    if (hardware == "Tiv") {
        return StatusWidget::TivConnected;
    }
    return StatusWidget::Unknown;
}

// An id the client has no record of reads as paused; without a connection or a device there
// is nothing paused to resume, so the entry offers nothing at all until a device is known.
// The user's last choice stands until the service has answered a pause request made after it:
// earlier answers tell the state the choice replaced.
void MainWindow::UpdatePauseAction(bool deviceKnown) {
    const std::optional<bool> choice = client->PauseChoice(deviceId);
    paused = deviceKnown && (choice ? *choice : client->IsPaused(deviceId));
    ShowPauseEntry(paused);
    if (pauseAction->isEnabled() != deviceKnown) {
        pauseAction->setEnabled(deviceKnown);
    }
}

// Translated only when the entry changes: every update asks for the same text.
void MainWindow::ShowPauseEntry(bool resume) {
    if (resume != pauseEntryResumes) {
        pauseEntryResumes = resume;
        pauseAction->setText(resume ? ResumeText() : PauseText());
    }
}

void MainWindow::ShowTrayNotification(const QString& title, const QString& message,
                                      QSystemTrayIcon::MessageIcon icon,
                                      std::function<void()> onClicked) {
    if (!onClicked) {
        onClicked = [this] { ShowSettingsWindow(); };
    }
    systemNotifications->ShowTrayMessage(title, message, icon, std::move(onClicked));
}

void MainWindow::SetTray(TrayImage image, const QString& toolTip) {
    trayImage = image;
    systemNotifications->SetTrayState(CodeOf(image), toolTip, 0.5);
}

// Each line is written only when it changes: a status change re-applies the line's style.
void MainWindow::ShowStatusLines(StatusWidget::Status tracking, StatusWidget::Status camera) {
    if (camera != cameraLine) {
        cameraLine = camera;
        settingsWindow->SetDeviceStatus(camera);
    }
    if (tracking != trackingLine) {
        trackingLine = tracking;
        settingsWindow->SetServiceStatus(tracking);
    }
}

