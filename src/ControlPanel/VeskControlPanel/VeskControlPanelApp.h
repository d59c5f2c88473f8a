#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class MainWindow;
class QEvent;
class QFileSystemWatcher;
class QLocalServer;
class QTimer;

namespace corvane::platform {
class SessionMutex;
}

// The application object: decides whether this process becomes the session's control panel
// or hands its request to the one that runs, and owns the main window and the local command
// server through which later starts reach this instance.
class VeskControlPanelApp : public QApplication {
public:
    VeskControlPanelApp(int& argc, char** argv);
    ~VeskControlPanelApp() override;

    // True when another instance owns this session (the request of this start has then been
    // delivered), or when this start cannot go on (see DecideStart); false when this process
    // is to become the instance. Takes the session mutex as a side effect.
    bool IsAlreadyRunning() const;

    // Exit code of a start that IsAlreadyRunning turned away: 0 when the running instance got
    // the request, 1 when it did not (see DecideStart).
    int TurnedAwayExitCode() const;

    enum class StartOutcome {
        BecomeInstance,  // `lock` now holds the session mutex
        Forwarded,       // the running instance got this start's request (or there was none)
        Failed,          // said why on standard error: nothing was delivered
    };

    // The single-instance decision. Only a QCoreApplication is needed, so that a start without
    // a display can still forward its request. An instance is believed only when it runs as
    // this user; one that holds the session but cannot be reached within a few seconds, an
    // endpoint of another user's while the session is held, and an unusable runtime directory
    // or session lock are failures.
    static StartOutcome DecideStart(const QStringList& arguments,
                                    std::unique_ptr<corvane::platform::SessionMutex>& lock);

    // Everything from translation loading to the end of the event loop; the exit code.
    int Run();

    // What a second start with these arguments sends: "resumeService", "openSettingsWindow",
    // or nothing.
    static QByteArray CommandFor(const QStringList& arguments);

    // Whether a first instance keeps its settings window hidden at start.
    static bool IsQuietStart(const QStringList& arguments);

    // The usage text for "--help" or "-h", the version line for "--version" (whole words,
    // after the program path; the first one found wins); empty for every other start.
    static QString InformationFor(const QStringList& arguments);

    // Endpoint of the local command server, the same for every start of this user's session.
    // Empty when there is no private place for it.
    static QString CommandServerName();

    // Longest command delivery accepted from one connection; the real ones are 18 bytes.
    static constexpr qint64 kMaxCommandBytes = 256;

    // Command connections held at once; a start's lasts well under a second, so a new one
    // beyond these is closed at once rather than let a flood use up the descriptors.
    static constexpr int kMaxCommandConnections = 16;

    // How long a command connection is held. A start writes its command as soon as it is
    // connected, so one still open after this sends nothing; without a limit, a few silent
    // peers would hold every place and turn all later starts away.
    static constexpr int kCommandConnectionLifetimeMs = 5000;

protected:
    // Watches the command server's children: Qt gives up a server whose accept failed (out
    // of descriptors, say) without a signal, and its socket notifier goes with it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StartCommandServer();
    bool ListenForCommands();
    bool CommandServerListens() const;
    // Listens again when the command server has stopped, now or, failing that, a second later.
    void KeepCommandServerListening();
    // Looks again whenever the endpoint's folder changes, so a removed endpoint is made anew.
    void WatchEndpoint();
    void OnNewConnection();
    void OnReadyRead();

    mutable std::unique_ptr<corvane::platform::SessionMutex> instanceMutex_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<QLocalServer> commandServer_;  // Qt parent: this application object
    std::unique_ptr<QTimer> relistenTimer_;        // runs only while the server is lost
    std::unique_ptr<QFileSystemWatcher> endpointWatcher_;  // the endpoint's folder, if a file
    int commandConnections_ = 0;
    bool commandServerListened_ = false;  // it listened once: losing it is a fault
    bool commandServerLost_ = false;
    mutable bool sessionUncheckable_ = false;
};

// The whole process: Qt preparation, the single-instance decision and the run. main and, on
// Windows, WinMain call it.
int VeskControlPanelMain(int argc, char** argv);
