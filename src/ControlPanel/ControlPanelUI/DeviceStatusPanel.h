#pragma once

#include <QWidget>

#include <memory>

#include "ControlPanel/ControlPanelUI/StatusWidget.h"

class QGridLayout;
class QSpacerItem;
class QVBoxLayout;

// The panel's form, laid out in code in the shape a form designer would generate.
class Ui_DeviceStatusPanel {
public:
    QGridLayout* gridLayout_2 = nullptr;
    QVBoxLayout* displays = nullptr;
    StatusWidget* cameraStatus = nullptr;
    StatusWidget* trackingStatus = nullptr;
    QSpacerItem* verticalSpacer = nullptr;

    void setupUi(QWidget* DeviceStatusPanel);
    void retranslateUi(QWidget* DeviceStatusPanel);
};

namespace Ui {
class DeviceStatusPanel : public Ui_DeviceStatusPanel {};
}  // namespace Ui

// Two status lines, one for the tracking software and one for the camera.
class DeviceStatusPanel : public QWidget {
public:
    explicit DeviceStatusPanel(QWidget* parent = nullptr);
    ~DeviceStatusPanel() override;

    DeviceStatusPanel(const DeviceStatusPanel&) = delete;
    DeviceStatusPanel& operator=(const DeviceStatusPanel&) = delete;

    void SetTrackingStatus(StatusWidget::Status status);
    void SetCameraStatus(StatusWidget::Status status);
    // Tracking software "Disconnected", camera unknown: the state before the first update.
    void ResetStatus();

protected:
    void changeEvent(QEvent* event) override;

private:
    void AlignLines();

    std::unique_ptr<Ui::DeviceStatusPanel> ui_;
};
