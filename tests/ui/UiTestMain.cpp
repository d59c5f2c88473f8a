#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VESK_LSAN_DISABLE() __lsan_disable()
#define VESK_LSAN_ENABLE() __lsan_enable()
#else
#define VESK_LSAN_DISABLE()
#define VESK_LSAN_ENABLE()
#endif

#include "UiTestSupport.h"

namespace {

std::unique_ptr<QTemporaryDir> logDirectory;
QtMessageHandler defaultHandler = nullptr;

// Qt's style sheets do not know the buttons' "transition-duration"; the warning comes once
// per polished widget and would bury every other line of the test output.
void QuietStyleWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("Unknown property transition-duration"))) {
        return;
    }
    defaultHandler(type, context, text);
}

}  // namespace

QString TestLogDirectory() {
    return logDirectory->path();
}

// One QApplication for the whole binary; the tests share it.
int main(int argc, char** argv) {
    // Test discovery runs the binary outside ctest's environment, without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    logDirectory = std::make_unique<QTemporaryDir>();
    qputenv("KESTOR_LOGDIR", logDirectory->path().toLocal8Bit());

    defaultHandler = qInstallMessageHandler(QuietStyleWarnings);
    // Qt 5.15's offscreen platform never frees the screen it creates here; keep that known
    // leak out of LeakSanitizer's report without hiding anything the tests allocate.
    VESK_LSAN_DISABLE();
    QApplication app(argc, argv);
    VESK_LSAN_ENABLE();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    logDirectory.reset();
    return result;
}
