// The program's own Qt message handler, seen from outside: the real program is started on the
// offscreen platform and its error output read.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QHostAddress>
#include <QTcpServer>

#include "TestSupport.h"

namespace {

// A port that nothing listened on a moment ago.
quint16 UnusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Qt warns about the buttons' unknown style property once per styled widget at start; that
// warning alone is dropped, and everything else still reaches Qt's own handler.
TEST(PanelMessages, StartDropsOnlyTheUnknownStylePropertyWarning) {
    const testsupport::TempDir runtime;  // a session of its own: no running panel is reached
    const testsupport::TempDir logs;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       QString::fromStdString(runtime.Path().string()));
    environment.insert(QStringLiteral("KESTOR_LOGDIR"),
                       QString::fromStdString(logs.Path().string()));
    // Marks every message that went through Qt's default handler.
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
                       QStringLiteral("forwarded: %{message}"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // A port no service listens on, never the host's real one; the panel keeps trying it.
    environment.insert(QStringLiteral("VESK_SERVICE_URL"),
                       QStringLiteral("ws://127.0.0.1:%1").arg(UnusedPort()));

    QProcess panel;
    panel.setProcessEnvironment(environment);
    panel.start(QStringLiteral(VESK_PANEL_PATH), QStringList());
    ASSERT_TRUE(panel.waitForStarted(10000));

    // Start-up, with the settings window styled and shown, passes its messages on within a
    // fraction of a second; read until no new one has come for a while.
    const QByteArray marker("forwarded: ");
    QByteArray output;
    QElapsedTimer total;
    QElapsedTimer quiet;
    total.start();
    quiet.start();
    int forwarded = 0;
    while (total.elapsed() < 30000 && panel.state() == QProcess::Running &&
           (forwarded == 0 || quiet.elapsed() < 1500)) {
        panel.waitForReadyRead(100);
        output += panel.readAllStandardError();
        if (output.count(marker) > forwarded) {
            forwarded = output.count(marker);
            quiet.restart();
        }
    }
    const bool ranThrough = panel.state() == QProcess::Running;
    panel.kill();
    panel.waitForFinished(10000);
    output += panel.readAllStandardError();

    EXPECT_TRUE(ranThrough) << output.toStdString();
    EXPECT_GT(forwarded, 0) << output.toStdString();
    EXPECT_FALSE(output.contains("transition-duration")) << output.toStdString();
    // While the service is away the WebSocket library's reports go to the log, not here.
    for (const char* library : {"handle_connect", "async_connect", "[error]"}) {
        EXPECT_FALSE(output.contains(library)) << library << " in " << output.toStdString();
    }
}

}  // namespace
