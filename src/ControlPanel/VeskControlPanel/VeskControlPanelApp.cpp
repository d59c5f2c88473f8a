#include "ControlPanel/VeskControlPanel/VeskControlPanelApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "ControlPanel/ControlPanelUI/DesktopOpener.h"
#include "ControlPanel/ControlPanelUI/MainWindow.h"
#include "log/Log.h"
#include "platform/ChildEnvironment.h"
#include "platform/ConsoleOutput.h"
#include "platform/LocalPeer.h"
#include "platform/RuntimeDirectory.h"
#include "platform/Session.h"
#include "platform/SessionEndpoint.h"
#include "platform/SessionMutex.h"
#include "platform/TerminationSignals.h"
#include "platform/TopLevelWindow.h"

namespace {

const QString kServerName = QStringLiteral("Tessaly");
const char* const kSessionMutexName = "Local\\Tessaly";
const char* const kGiveWayWindowTitle = "Corvane Tessaly";
const QString kDisplayName = QStringLiteral("Corvane Tessaly");
const QString kTranslationPrefix = QStringLiteral(":/Localization/");
const QString kTranslationSuffix = QStringLiteral(".qm");

constexpr int kConnectWaitMs = 500;
constexpr int kPendingOutputWaitMs = 30000;
constexpr int kCommandWriteWaitMs = 500;
// How long a start looks again for an instance that holds the session but has no endpoint
// yet (both started at log-in) or for now (it makes a lost one again at once).
constexpr qint64 kHeldSessionWaitMs = 5000;
constexpr unsigned long kHeldSessionRetryMs = 50;

// GetLastError's value for a named object that exists already, i.e. another instance.
constexpr unsigned long kAlreadyExists = 183;

const QByteArray kOpenSettingsCommand = QByteArrayLiteral("openSettingsWindow");
const QByteArray kResumeCommand = QByteArrayLiteral("resumeService");

// Running total of bytes one command connection has delivered.
const char* const kReceivedProperty = "veskReceivedBytes";

QtMessageHandler previousMessageHandler = nullptr;

const char* const kWaylandBufferVariable = "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION";
const char* const kNoBufferIntegration = "none";
// Whether the panel chose shared-memory buffers on Wayland itself (the user did not choose).
bool waylandBuffersChosen = false;

// Qt's two lines about a client buffer integration it cannot load, when that is ours: the
// windows draw into shared memory, as intended.
bool IsOurBufferChoiceMessage(const QMessageLogContext& context, const QString& message) {
    return waylandBuffersChosen && context.category != nullptr &&
           qstrcmp(context.category, "qt.qpa.wayland") == 0 &&
           (message == QLatin1String("Failed to load client buffer integration: \"none\"") ||
            message.startsWith(QLatin1String("Available client buffer integrations:")));
}

// Only a full path on a platform whose endpoints are files names a file: a bare name would be
// one in the working directory that has nothing to do with us.
bool IsEndpointFile(const QString& name) {
    return corvane::platform::SessionEndpointIsFile() && QDir::isAbsolutePath(name);
}

// The buttons' style names a property Qt's style sheets do not know; Qt says so once per styled
// widget, about a hundred times at start, which buries every message worth reading. Our own
// choice of Wayland buffers is not worth a message either.
void DropUnknownTransitionMessage(QtMsgType type, const QMessageLogContext& context,
                                  const QString& message) {
    if (message == QLatin1String("Unknown property transition-duration") ||
        IsOurBufferChoiceMessage(context, message)) {
        return;
    }
    if (previousMessageHandler != nullptr) {
        previousMessageHandler(type, context, message);
    }
}

// A native Wayland client's windows are not on any X server, so the titled-window search
// could not find ours there; and opening DISPLAY would start an on-demand XWayland for nothing.
bool TitledWindowsAreVisible() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// False only when Qt would certainly find no display: no platform was chosen other than the
// X11 one (Qt's default here), and the environment names no display. Any other chosen
// platform is left to Qt: offscreen needs none, Wayland finds its usual socket by itself.
bool DisplayMayBeThere(const QStringList& arguments) {
    if (corvane::platform::SessionNamesADisplay()) {
        return true;
    }
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("-platform") ||
            arguments[i] == QLatin1String("--platform")) {
            platform = arguments[i + 1];
        }
    }
    const QStringList choices = platform.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& choice : choices) {
        if (!choice.startsWith(QLatin1String("xcb"))) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The name desktops show for the program (the tray item's title, the sender of its
// notifications) and the menu entry whose icon and name go with it. Qt's StatusNotifierItem
// takes its title from the application name, not the display name, so both are the product's;
// nothing of ours is named after either (the log folder follows the executable, the command
// endpoint and the session lock have fixed names).
// Not on Windows: there the program's name comes from its version resource, and Qt would put
// the display name on every window it makes, untitled ones included, so the tray menu and
// hidden helper windows would carry the settings window's title, by which windows are found.
VeskControlPanelApp::VeskControlPanelApp(int& argc, char** argv) : QApplication(argc, argv) {
#if !defined(_WIN32)
    setApplicationName(kDisplayName);
    setApplicationDisplayName(kDisplayName);
    setDesktopFileName(QStringLiteral(VESK_DESKTOP_ID));
#endif
}

VeskControlPanelApp::~VeskControlPanelApp() {
    instanceMutex_.reset();
    endpointWatcher_.reset();
    commandServer_.reset();
    relistenTimer_.reset();
    mainWindow_.reset();
}

QByteArray VeskControlPanelApp::CommandFor(const QStringList& arguments) {
    bool staySilent = false;
    bool resume = false;
    for (const QString& argument : arguments) {
        if (argument.contains(QLatin1String("--"), Qt::CaseInsensitive)) {
            staySilent = true;
        }
        if (argument.contains(QLatin1String("--showsettings"), Qt::CaseInsensitive)) {
            staySilent = false;
        }
        if (argument.contains(QLatin1String("--resumeservice"), Qt::CaseInsensitive)) {
            resume = true;
        }
    }
    if (resume) {
        return kResumeCommand;
    }
    return staySilent ? QByteArray() : kOpenSettingsCommand;
}

bool VeskControlPanelApp::IsQuietStart(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--quiet"), Qt::CaseInsensitive);
}

QString VeskControlPanelApp::InformationFor(const QStringList& arguments) {
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            return QStringLiteral(
                "Usage: VeskControlPanel [--quiet] [--showsettings] [--resumeservice]\n"
                "Shows the state of the Corvane hand-tracking service in the system tray.\n"
                "\n"
                "  --quiet          start without showing the settings window\n"
                "  --showsettings   a later start: show the running panel's settings window\n"
                "                   (also what a later start without options does)\n"
                "  --resumeservice  a later start: resume tracking on every camera\n"
                "  -h, --help       show this help and exit\n"
                "  --version        show the version and exit\n"
                "\n"
                "Environment: VESK_SERVICE_URL (the service, default ws://127.0.0.1:1024),\n"
                "KESTOR_LOGDIR, KESTOR_LOG_LEVEL, KESTOR_VERBOSE (logging).\n");
        }
        if (argument == QLatin1String("--version")) {
            return QStringLiteral("VeskControlPanel " VESK_VERSION "\n");
        }
    }
    return QString();
}

QString VeskControlPanelApp::CommandServerName() {
    // A bare name would be shared beyond the session: on Linux a socket in the shared temp
    // directory, on Windows a pipe every session of the machine reaches.
    const std::optional<std::string> name =
        corvane::platform::SessionEndpointName(kServerName.toStdString());
    return name ? QString::fromStdString(*name) : QString();
}

namespace {

enum class Delivery { Delivered, NoInstance, OtherUser, Unreachable };

// One attempt to hand `command` (possibly nothing) to the instance listening at `serverName`.
// Nothing is written to an endpoint that another user listens at.
Delivery Deliver(const QString& serverName, const QByteArray& command) {
    QLocalSocket socket;
    socket.connectToServer(serverName, QIODevice::ReadWrite);
    socket.waitForConnected(kConnectWaitMs);
    bool answered = false;
    if (socket.state() != QLocalSocket::UnconnectedState) {
        // Nothing has been written yet: this only waits for output the connection still holds.
        answered = socket.waitForBytesWritten(kPendingOutputWaitMs);
    }
    if (answered || socket.state() == QLocalSocket::ConnectedState) {
        if (!corvane::platform::LocalPeerIsThisUser(socket.socketDescriptor())) {
            socket.abort();
            return Delivery::OtherUser;
        }
        if (!command.isEmpty()) {
            socket.write(command);
        }
        socket.waitForBytesWritten(kCommandWriteWaitMs);
        socket.flush();
        return Delivery::Delivered;
    }
    const QLocalSocket::LocalSocketError error = socket.error();
    if (error == QLocalSocket::ConnectionRefusedError ||
        error == QLocalSocket::ServerNotFoundError) {
        return Delivery::NoInstance;
    }
    qWarning() << Q_FUNC_INFO << "socket error" << error;
    return Delivery::Unreachable;
}

}  // namespace

VeskControlPanelApp::StartOutcome VeskControlPanelApp::DecideStart(
    const QStringList& arguments, std::unique_ptr<corvane::platform::SessionMutex>& lock) {
    const QByteArray command = CommandFor(arguments);
    const std::string passedOver = corvane::platform::PassedOverRuntimeDirectory();
    if (!passedOver.empty()) {
        qWarning("XDG_RUNTIME_DIR is not used for the control panel's endpoint: %s",
                 passedOver.c_str());
    }
    const QString serverName = CommandServerName();
    if (serverName.isEmpty()) {
        qWarning(
            "Cannot check for a running control panel: its command server has no private name "
            "in this session (no private runtime directory, or no session id)");
        return StartOutcome::Failed;
    }

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const Delivery delivery = Deliver(serverName, command);
        if (delivery == Delivery::Delivered) {
            return StartOutcome::Forwarded;
        }
        if (lock) {
            return StartOutcome::BecomeInstance;
        }
        // No instance of ours answered: whoever holds the session lock is the instance.
        corvane::platform::SessionMutexResult mutex =
            corvane::platform::CreateSessionMutex(kSessionMutexName);
        if (mutex.lastError == 0) {
            lock = std::move(mutex.handle);
            return StartOutcome::BecomeInstance;
        }
        if (mutex.lastError != kAlreadyExists) {
            qWarning("Cannot take the control panel's session lock (error %lu)", mutex.lastError);
            return StartOutcome::Failed;
        }
        if (delivery == Delivery::OtherUser) {
            qWarning("The control panel's endpoint %s is held by another user: nothing was sent",
                     qUtf8Printable(serverName));
            return StartOutcome::Failed;
        }
        if (command.isEmpty()) {
            return StartOutcome::Forwarded;  // nothing to deliver, so nothing is lost
        }
        // The instance is still starting, or it is making its endpoint again.
        if (waited.elapsed() >= kHeldSessionWaitMs) {
            qWarning("The control panel runs but cannot be reached at %s: \"%s\" was not delivered",
                     qUtf8Printable(serverName), command.constData());
            return StartOutcome::Failed;
        }
        QThread::msleep(kHeldSessionRetryMs);
    }
}

bool VeskControlPanelApp::IsAlreadyRunning() const {
    const StartOutcome outcome = DecideStart(arguments(), instanceMutex_);
    sessionUncheckable_ = outcome == StartOutcome::Failed;
    return outcome != StartOutcome::BecomeInstance;
}

int VeskControlPanelApp::TurnedAwayExitCode() const {
    return sessionUncheckable_ ? EXIT_FAILURE : EXIT_SUCCESS;
}

// Outside any namespace: the macro declares the catalogue bundle's global initializer.
static void RegisterCatalogues() {
    Q_INIT_RESOURCE(translations);
}

int VeskControlPanelApp::Run() {
    RegisterCatalogues();
    const QString locale = QLocale::system().name();
    QTranslator translator;
    if (!translator.load(kTranslationPrefix + locale + kTranslationSuffix)) {
        translator.load(kTranslationPrefix + locale.left(2) + kTranslationSuffix);
    }
    // Installed even when empty: the source texts are then shown.
    QCoreApplication::installTranslator(&translator);

    if (TitledWindowsAreVisible() &&
        corvane::platform::RestoreTopLevelWindow(kGiveWayWindowTitle)) {
        return EXIT_SUCCESS;
    }

    // A failure before the event loop has run must not read as a clean exit.
    int exitCode = EXIT_FAILURE;
    try {
        // The end of the desktop session (SIGTERM), Ctrl-C (SIGINT) and a closed terminal
        // (SIGHUP) end the program as the quit action does, from the event loop, so the
        // connection, the endpoint and the lock are let go. Declared in this order so the
        // notifier goes before the pipe it watches.
        const std::unique_ptr<corvane::platform::TerminationSignals> termination =
            corvane::platform::CatchTerminationSignals();
        std::unique_ptr<QSocketNotifier> terminationNotifier;
        if (termination) {
            terminationNotifier = std::make_unique<QSocketNotifier>(termination->ReadDescriptor(),
                                                                    QSocketNotifier::Read);
            connect(terminationNotifier.get(), &QSocketNotifier::activated, this,
                    [this, catcher = termination.get()] {
                        LOG_AT(corvane::log::Info, "Control Panel quitting on signal {}",
                               catcher->TakePending());
                        quit();
                    });
        }
        StartCommandServer();
#if defined(Q_OS_LINUX)
        // Web pages and the log folder open in programs that start with the environment the
        // panel was started with. (On Windows the panel sets nothing for itself.)
        const DesktopOpener opener;
#endif
        mainWindow_ = std::make_unique<MainWindow>();
        // Without a tray (a bare window manager, a desktop without tray support) a quiet
        // start would run unseen; the window shows that it runs. The icon still appears as
        // soon as a tray does.
        const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        if (!trayAvailable) {
            LOG_AT(corvane::log::Warning, "No system tray is available");
        }
        if (!IsQuietStart(arguments()) || !trayAvailable) {
            mainWindow_->ShowSettingsWindow();
        }
        exitCode = exec();
        mainWindow_.reset();
    } catch (const std::exception& e) {
        LOG_AT(corvane::log::Error, "Control Panel stopped by an error: {}", e.what());
    } catch (...) {
        LOG_AT(corvane::log::Error, "Control Panel stopped by an unknown error");
    }
    return exitCode;
}

void VeskControlPanelApp::StartCommandServer() {
    commandServer_ = std::make_unique<QLocalServer>(this);
    connect(commandServer_.get(), &QLocalServer::newConnection, this,
            &VeskControlPanelApp::OnNewConnection);
    // Only this user's processes may connect and make the instance act.
    commandServer_->setSocketOptions(QLocalServer::UserAccessOption);
    commandServer_->installEventFilter(this);
    relistenTimer_ = std::make_unique<QTimer>();
    relistenTimer_->setInterval(1000);
    connect(relistenTimer_.get(), &QTimer::timeout, this,
            &VeskControlPanelApp::KeepCommandServerListening);
    if (ListenForCommands()) {
        commandServerListened_ = true;
        WatchEndpoint();
        return;
    }
    // Later starts cannot reach this instance and give way to its session lock silently, so
    // every final failure is written down, not only the retried one.
    LOG_AT(corvane::log::Warning, "Failed to start Control Panel Local Server");
}

bool VeskControlPanelApp::ListenForCommands() {
    const QString name = CommandServerName();
    QLocalServer::removeServer(name);  // left behind by an instance that crashed
    if (commandServer_->listen(name)) {
        return true;
    }
    // A failed listen forgets the name, so the endpoint's file is the one named here. A pipe
    // has no file; its full name only looks like a path.
    if (commandServer_->serverError() == QAbstractSocket::AddressInUseError &&
        IsEndpointFile(name) && QFile::exists(name)) {
        QFile::remove(name);
        return commandServer_->listen(name);
    }
    return false;
}

void VeskControlPanelApp::WatchEndpoint() {
    const QString name = commandServer_->fullServerName();
    if (!IsEndpointFile(name)) {
        return;
    }
    if (!endpointWatcher_) {
        endpointWatcher_ = std::make_unique<QFileSystemWatcher>();
        connect(endpointWatcher_.get(), &QFileSystemWatcher::directoryChanged, this,
                &VeskControlPanelApp::KeepCommandServerListening);
    }
    const QString folder = QFileInfo(name).absolutePath();
    if (!endpointWatcher_->directories().contains(folder)) {
        endpointWatcher_->addPath(folder);
    }
}

bool VeskControlPanelApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == commandServer_.get() && event->type() == QEvent::ChildRemoved) {
        // Looked at once Qt is done: it closes the server after it has dropped the notifier.
        QTimer::singleShot(0, this, &VeskControlPanelApp::KeepCommandServerListening);
    }
    return QApplication::eventFilter(watched, event);
}

bool VeskControlPanelApp::CommandServerListens() const {
    // A server Qt gave up keeps its name, so isListening() still says yes (and its
    // socketDescriptor() would crash), but its endpoint file is gone. A pipe's name is no file
    // (asking for it as one finds nothing under Wine): treated as gone, the server would be
    // closed and opened again at every closed connection, dropping starts that connect meanwhile.
    const QString name = commandServer_->fullServerName();
    return commandServer_->isListening() && (!IsEndpointFile(name) || QFile::exists(name));
}

void VeskControlPanelApp::KeepCommandServerListening() {
    if (!commandServer_ || !commandServerListened_ || CommandServerListens()) {
        return;
    }
    if (!commandServerLost_) {
        commandServerLost_ = true;
        // Still listening means the endpoint's file went (a cleaner of temporary files).
        const std::string why = commandServer_->isListening()
                                    ? "its endpoint was removed"
                                    : commandServer_->errorString().toStdString();
        LOG_AT(corvane::log::Error, "Control Panel Local Server stopped: {}", why);
    }
    commandServer_->close();  // forgets the name, so that it can listen again
    if (ListenForCommands()) {
        commandServerLost_ = false;
        WatchEndpoint();  // the folder may be a new one
        relistenTimer_->stop();
        LOG_AT(corvane::log::Info, "Control Panel Local Server listening again");
        return;
    }
    if (!relistenTimer_->isActive()) {
        relistenTimer_->start();
    }
}

void VeskControlPanelApp::OnNewConnection() {
    while (QLocalSocket* socket = commandServer_->nextPendingConnection()) {
        if (commandConnections_ >= kMaxCommandConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++commandConnections_;
        connect(socket, &QObject::destroyed, this, [this] { --commandConnections_; });
        // A peer cannot make us buffer more than one oversized delivery.
        socket->setReadBufferSize(kMaxCommandBytes + 1);
        connect(socket, &QLocalSocket::readyRead, this, &VeskControlPanelApp::OnReadyRead);
        // Every later start opens a connection; keeping them all would grow without end.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kCommandConnectionLifetimeMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void VeskControlPanelApp::OnReadyRead() {
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (socket == nullptr) {
        return;
    }
    const qint64 received =
        socket->property(kReceivedProperty).toLongLong() + socket->bytesAvailable();
    if (received > kMaxCommandBytes) {
        // No command is that long: whatever this peer wants, it gets nothing.
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setProperty(kReceivedProperty, received);

    const QByteArray bytes = socket->readAll();
    if (!mainWindow_) {
        return;
    }
    if (bytes.contains(kOpenSettingsCommand)) {
        mainWindow_->ShowSettingsWindow();
    }
    if (bytes.contains(kResumeCommand)) {
        mainWindow_->ResumeAllDevices();
    }
}

int VeskControlPanelMain(int argc, char** argv) {
    // Every log line also goes to standard output, which may be a pipe nobody reads any more.
    corvane::platform::SurviveBrokenPipes();

    // Answered before Qt, the instance check or the tray are touched, so it works anywhere,
    // with or without a display or a running panel.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const QString information = VeskControlPanelApp::InformationFor(arguments);
    if (!information.isEmpty()) {
        return corvane::platform::WriteToConsole(information.toLocal8Bit().toStdString())
                   ? EXIT_SUCCESS
                   : EXIT_FAILURE;
    }

    previousMessageHandler = qInstallMessageHandler(DropUnknownTransitionMessage);
#if defined(Q_OS_LINUX)
    // The panel draws nothing with OpenGL; without this the first shown window loads the
    // whole GL stack (tens of MiB) for nothing. The programs it starts draw as they like.
    corvane::platform::SetOwnEnvironmentValue("QT_XCB_GL_INTEGRATION", "none");
    // Likewise on Wayland, where the windows then draw into shared memory. Qt has no name for
    // that choice and warns about the one it does not know; that warning is dropped.
    waylandBuffersChosen = !qEnvironmentVariableIsSet(kWaylandBufferVariable);
    corvane::platform::SetOwnEnvironmentValue(kWaylandBufferVariable, kNoBufferIntegration);
#endif
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);

    // Qt ends the process (SIGABRT) when a QApplication finds no display, so a start without
    // one (ssh, cron, a service unit) decides before that, with a QCoreApplication only.
    if (!DisplayMayBeThere(arguments)) {
        QCoreApplication core(argc, argv);
        std::unique_ptr<corvane::platform::SessionMutex> lock;
        switch (VeskControlPanelApp::DecideStart(core.arguments(), lock)) {
            case VeskControlPanelApp::StartOutcome::Forwarded:
                return EXIT_SUCCESS;
            case VeskControlPanelApp::StartOutcome::Failed:
                return EXIT_FAILURE;
            case VeskControlPanelApp::StartOutcome::BecomeInstance:
                break;
        }
        std::fputs(
            "VeskControlPanel: cannot start: no display (DISPLAY and WAYLAND_DISPLAY are "
            "not set)\n",
            stderr);
        return EXIT_FAILURE;
    }

    VeskControlPanelApp app(argc, argv);
    if (app.IsAlreadyRunning()) {
        return app.TurnedAwayExitCode();
    }
    return app.Run();
}
