#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    // Builds the widgets inside the window if they are not built yet. Showing the window
    // builds them first; until then every update is kept and shown once they exist.
    void EnsureContent();
    void setVisible(bool visible) override;

    // Drops the window's reference to the client (shut-down: the client and its threads must
    // be gone before the main window's notification listener is).
    void ReleaseClient();

signals:
    void OpenVisualiserSignal();

public slots:
    void SetServiceStatus(StatusWidget::Status status);
    void SetDeviceStatus(StatusWidget::Status status);
    void SetCameraOrientation(vesk::CameraOrientation orientation);
    // Whether the user may change the service's settings ("Allow Images") and the camera's
    // (its orientation) now.
    void EnableSettings(bool serviceSettings, bool cameraSettings);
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
    QWidget* CreateGeneralTab();
    QWidget* CreateCameraTab();
    QWidget* CreateAboutTab();
    QLabel* CreatePictureLabel(const QString& path);
    void ShowTabPictures(int index);
    static QGroupBox* CreateGroupBox(const QString& title);
    static QLabel* CreateDescriptionLabel(const QString& text);
    static QLabel* CreateDivider();
    static QLabel* CreateLinkLabel(const char* prefix, const QString& host);
    void FitTabTitles();

    // The folder "Show Software Log" opens; throws when it cannot be determined. Virtual so
    // that a test can stand in for the machine's data directory.
    virtual std::string MachineLogDirectory() const;

    std::shared_ptr<vesk::ControlClient> client_;
    bool contentBuilt_ = false;
    QTabWidget* tabWidget_ = nullptr;
    struct PendingPicture {
        QLabel* label;
        QString path;
    };
    std::vector<PendingPicture> pendingPictures_;  // of tabs not shown yet

    // Moving the frameless window by dragging it
    QPoint dragOrigin_;
    bool dragStarted_ = false;        // the current press has been followed by a move
    bool dragMovedBySystem_ = false;  // the window system took the current drag over

    // General tab
    QLabel* webApplicationsLabel_ = nullptr;
    QCheckBox* allowImagesCheckBox_ = nullptr;
    DeviceStatusPanel* statusPanel_ = nullptr;
    std::optional<StatusWidget::Status> serviceStatus_;  // reported before the widgets existed
    std::optional<StatusWidget::Status> deviceStatus_;
    QPushButton* showLogButton_ = nullptr;
    Qt::CheckState allowImagesState_ = Qt::Unchecked;  // last state sent or read from the client

    // Camera Feed tab
    QComboBox* orientationComboBox_ = nullptr;
    QPushButton* openVisualiserButton_ = nullptr;
    int orientationIndex_ = 0;  // the combo box item the last report is shown as
    bool serviceSettingsEnabled_ = false;
    bool cameraSettingsEnabled_ = false;

    // About tab
    QLabel* versionLabel_ = nullptr;
    QLabel* serialLabel_ = nullptr;
    QLabel* firmwareLabel_ = nullptr;
    QString versionText_ = QStringLiteral("<b>Software Version</b>:");
    QString serialText_ = QStringLiteral("<b>Corvane Camera Device S/N</b>:");
    QString firmwareText_ = QStringLiteral("<b>Firmware Revision</b>:");
    // The service texts the three lines were last made from: asked for every second, they
    // seldom change, and escaping and joining them again each time is most of an update.
    std::optional<std::array<std::string, 3>> versionSources_;
};
