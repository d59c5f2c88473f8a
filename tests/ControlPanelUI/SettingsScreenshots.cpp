// Renders each tab of the settings window, filled with plausible service data, into
// DIR/settings-general.png, settings-camera.png and settings-about.png.
// scripts/screenshots.sh runs it on a virtual X display to refresh the pictures in docs/.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTextStream>
#include <QThread>

#include <memory>

#include "ControlPanel/ControlPanelUI/SettingsWindow.h"
#include "FakeControlClient.h"

int main(int argc, char* argv[]) {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: " << argv[0] << " OUTPUT_DIR\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));

    auto client = std::make_shared<FakeControlClient>();
    client->allowImages = true;
    client->serverVersion = "5.2.0+4127";
    client->devices[1] = {false, 0, "SKT40", vesk::CameraOrientation::FixedNormal, "KT40-0182-3375", "1.7.3"};

    SettingsWindow window(client);
    window.EnableSettings(true, true);  // as with a connected service and camera
    // The main window gives the settings window this frame in the application.
    window.setStyleSheet(
        QStringLiteral("QWidget#borderWidget{border: 1px solid black; margin: 0px;}"));
    window.SetServiceStatus(StatusWidget::Tracking);
    window.SetDeviceStatus(StatusWidget::KT40Connected);
    window.UpdateImagesMode();
    window.UpdateVersionInfo();
    window.SetCameraOrientation(vesk::CameraOrientation::FixedNormal);
    window.show();

    auto* tabs = window.findChild<QTabWidget*>();
    const char* files[] = {"settings-general.png", "settings-camera.png", "settings-about.png"};
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // Let the window settle on its smallest size for this tab before it is captured.
        for (int round = 0; round < 5; ++round) {
            QApplication::processEvents();
            QThread::msleep(20);
        }
        window.resize(0, 0);
        QApplication::processEvents();
        const QString path = out.filePath(QString::fromLatin1(files[i]));
        if (!window.grab().save(path, "PNG")) {
            err << "cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
