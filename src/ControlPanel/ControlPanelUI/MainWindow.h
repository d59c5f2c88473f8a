#pragma once

#include <QMainWindow>

#include <memory>

#include "ControlPanel/ControlClient/ControlClient.h"

// The hidden controller window: owns the tray-menu actions, the notification listener, the
// tray icon, the settings window and the service client, and drives them once a second.
//
// Public interface used by the application object; the rest is the implementation's.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // Action for a "resumeService" command from a second start: resumes tracking on every
    // device the client knows.
    void ResumeAllDevices();

public slots:
    void ShowSettingsWindow();
    void StartVisualiserSlot();
};
