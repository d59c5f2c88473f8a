#include "ControlPanel/ControlPanelUI/DeviceStatusPanel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QMetaObject>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

void Ui_DeviceStatusPanel::setupUi(QWidget* DeviceStatusPanel) {
    if (DeviceStatusPanel->objectName().isEmpty()) {
        DeviceStatusPanel->setObjectName(QString::fromUtf8("DeviceStatusPanel"));
    }
    DeviceStatusPanel->resize(399, 80);
    DeviceStatusPanel->setMinimumSize(QSize(100, 80));

    gridLayout_2 = new QGridLayout(DeviceStatusPanel);
    gridLayout_2->setObjectName(QString::fromUtf8("gridLayout_2"));
    displays = new QVBoxLayout();
    displays->setObjectName(QString::fromUtf8("displays"));

    cameraStatus = new StatusWidget(DeviceStatusPanel);
    cameraStatus->setObjectName(QString::fromUtf8("cameraStatus"));
    cameraStatus->setProperty("indent", QVariant(20));
    displays->addWidget(cameraStatus);

    trackingStatus = new StatusWidget(DeviceStatusPanel);
    trackingStatus->setObjectName(QString::fromUtf8("trackingStatus"));
    QSizePolicy sizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    sizePolicy.setHorizontalStretch(0);
    sizePolicy.setVerticalStretch(0);
    sizePolicy.setHeightForWidth(trackingStatus->sizePolicy().hasHeightForWidth());
    trackingStatus->setSizePolicy(sizePolicy);
    trackingStatus->setProperty("indent", QVariant(20));
    displays->addWidget(trackingStatus);

    verticalSpacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    displays->addItem(verticalSpacer);

    gridLayout_2->addLayout(displays, 0, 0, 1, 1);

    retranslateUi(DeviceStatusPanel);

    QMetaObject::connectSlotsByName(DeviceStatusPanel);
}

void Ui_DeviceStatusPanel::retranslateUi(QWidget* DeviceStatusPanel) {
    DeviceStatusPanel->setWindowTitle(QCoreApplication::translate("DeviceStatusPanel", "Form"));
    cameraStatus->setText(QCoreApplication::translate("DeviceStatusPanel", "Camera"));
    trackingStatus->setText(QCoreApplication::translate("DeviceStatusPanel", "Tracking Software"));
}

DeviceStatusPanel::DeviceStatusPanel(QWidget* parent)
    : QWidget(parent), ui_(new Ui::DeviceStatusPanel) {
    ui_->setupUi(this);

    // No meta-object of its own, so these texts live in the "QWidget" context.
    const QString connected = QCoreApplication::translate("QWidget", "Connected");
    const QString disconnected = QCoreApplication::translate("QWidget", "Disconnected");
    // An empty third text keeps the "N/A" of an unknown state.
    ui_->trackingStatus->setStatusText(connected, disconnected, QString());
    ui_->cameraStatus->setStatusText(connected, disconnected, QString());
    ui_->trackingStatus->setStatusTooltip(
        StatusWidget::Bad,
        QCoreApplication::translate("QWidget", "Corvane Tracking Service Not Running"));
    ui_->cameraStatus->setStatusTooltip(
        StatusWidget::Bad, QCoreApplication::translate("QWidget", "No Device Detected"));
    ResetStatus();
}

DeviceStatusPanel::~DeviceStatusPanel() = default;

void DeviceStatusPanel::SetTrackingStatus(StatusWidget::Status status) {
    ui_->trackingStatus->setStatus(status);
    AlignLines();
}

void DeviceStatusPanel::SetCameraStatus(StatusWidget::Status status) {
    ui_->cameraStatus->setStatus(status);
    AlignLines();
}

void DeviceStatusPanel::ResetStatus() {
    ui_->trackingStatus->setStatus(StatusWidget::Bad);
    ui_->cameraStatus->setStatus(StatusWidget::Unknown);
    AlignLines();
}

// The two names get one width, so the two coloured labels start at the same place, and the
// coloured labels one width, that of the wider text. Widths only grow: a line that once
// needed more room keeps it, rather than the labels changing size with every status.
void DeviceStatusPanel::AlignLines() {
    StatusWidget* const lines[] = {ui_->cameraStatus, ui_->trackingStatus};
    int name = 0;
    int status = 0;
    for (const StatusWidget* line : lines) {
        name = std::max(name, line->nameWidthHint());
        status = std::max(status, line->statusWidthHint());
    }
    for (StatusWidget* line : lines) {
        line->setLeastWidths(name, status);
    }
}

void DeviceStatusPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Another font or style means other text widths.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        AlignLines();
    }
}
