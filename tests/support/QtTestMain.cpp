// Test entry for the Qt tests: one QApplication for the whole process, as in the program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include <optional>

#include "TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#if defined(__SANITIZE_THREAD__)
// Qt is not instrumented and its mutexes are futexes, so ThreadSanitizer cannot see the locking
// inside Qt: not in its own thread pool (image conversion runs there), and not in the event
// queue that hands a queued signal's argument, copied on the sending thread, to the receiving
// one. Only those hand-overs are ignored; every other access of our code is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "race:QtMetaTypePrivate::QMetaTypeFunctionHelper\n";
}
#endif

namespace {

QtMessageHandler defaultHandler = nullptr;

// Qt's style sheets do not know the buttons' "transition-duration"; the warning comes once per
// polished widget and would bury everything else in the output.
void QuietStyleWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!text.startsWith(QLatin1String("Unknown property transition-duration"))) {
        defaultHandler(type, context, text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the binary without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Log files go to a private folder unless the test chose one.
    std::optional<testsupport::TempDir> logDir;
    if (qEnvironmentVariableIsEmpty("KESTOR_LOGDIR")) {
        logDir.emplace();
        qputenv("KESTOR_LOGDIR", QByteArray::fromStdString(logDir->Path().string()));
    }
    // Qt wants a private runtime folder and says so on every start without one (test
    // discovery and ctest start the binaries without the session's environment).
    std::optional<testsupport::TempDir> runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtimeDir.emplace();
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtimeDir->Path().string()));
    }
    defaultHandler = qInstallMessageHandler(QuietStyleWarnings);

    int result = 0;
    {
        // Qt 5.15's offscreen platform never frees the screen it creates here; keep that known
        // leak out of the report without hiding anything the tests allocate.
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        QApplication app(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        result = RUN_ALL_TESTS();
    }
    logDir.reset();
    runtimeDir.reset();
    return result;
}
