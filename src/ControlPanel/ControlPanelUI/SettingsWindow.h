#pragma once

#include <QWidget>

#include <memory>

#include "ControlPanel/ControlClient/ControlClient.h"
#include "ControlPanel/ControlPanelUI/StatusWidget.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScreen;
class QTabWidget;
class DeviceStatusPanel;

Q_DECLARE_METATYPE(vesk::CameraOrientation)

// The frameless settings window with its "General", "Camera Feed" and "About" tabs. It talks
// to the service only through the shared control client.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(std::shared_ptr<vesk::ControlClient> client);
    ~SettingsWindow() override;

    // Drops the window's reference to the client (shut-down: the client and its threads must
    // be gone before the main window's notification listener is).
    void ReleaseClient();

signals:
    void OpenVisualiserSignal();

public slots:
    void SetServiceStatus(StatusWidget::Status status);
    void SetDeviceStatus(StatusWidget::Status status);
    void SetCameraOrientation(vesk::CameraOrientation orientation);
    void UpdateImagesMode();
    void UpdateVersionInfo();

private slots:
    void ShowLogSlot();
    void FlipOrientationSlot(int);
    void ShowTroubleShootingPageSlot();
    void OkSlot();
    void ScreenChangedSlot(QScreen* screen);
    void AllowImagesClickedSlot(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Builders and members are the implementation's; add what the tabs need below.
    std::shared_ptr<vesk::ControlClient> client_;
};
