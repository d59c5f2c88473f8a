/*
 * Sends balloons to the desktop's notification server over asynchronous D-Bus calls and turns its
 * signals back into clicks. Show sends at once when the server's capabilities are known and
 * nothing is queued; otherwise the balloon joins a queue that is emptied by the capability answer
 * or by a timer. A change of the name's owner resets what was learned about the server and
 * advances a counter, which pending calls compare to tell whether their answer is still current.
 * The ids returned by Notify decide which action signals count as clicks.
 */
#include "ControlPanel/ControlPanelUI/NotificationServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kDefaultAction = QStringLiteral("default");
constexpr int kAnswerWaitMs = 250;

}  // namespace

QString DesktopIconName(QSystemTrayIcon::MessageIcon icon) {
    switch (icon) {
        case QSystemTrayIcon::Information:
            return QStringLiteral("dialog-information");
        case QSystemTrayIcon::Warning:
            return QStringLiteral("dialog-warning");
        case QSystemTrayIcon::Critical:
            return QStringLiteral("dialog-error");
        default:
            return QString();
    }
}

NotificationServer::NotificationServer(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ownerWatcher_ =
        new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(ownerWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // Advanced first, so answers to calls made under the previous owner no longer
                // match. That also makes it right to clear asking_ while an old question is still
                // out: the new owner can be asked at once.
                ++owner_;
                readsMarkup_.reset();
                offersActions_ = false;
                asking_ = false;
                // The ids were the old server's; the new one may give them out again.
                shownBalloons_.clear();
                // An empty name means that nobody owns the service now; FromServer then rejects
                // signals until an owner is known again.
                serverName_ = newOwner;
                if (!newOwner.isEmpty()) {
                    AskCapabilities();
                }
            });
    // The slot is found by its signature text, so this string must match the declaration in the
    // header. The trailing QDBusMessage makes Qt pass the signal itself, which FromServer needs
    // for the sender.
    bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString, QDBusMessage)));
    bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                SLOT(OnNotificationClosed(uint, uint, QDBusMessage)));
    answerWait_.setSingleShot(true);
    connect(&answerWait_, &QTimer::timeout, this, [this] {
        // A server that does not answer is taken not to read markup, as before it answers.
        SendWaiting();
    });
    // The watcher reports changes only, so a server that already owns the name has to be asked
    // here.
    AskCapabilities();
}

NotificationServer::~NotificationServer() = default;

void NotificationServer::AskCapabilities() {
    if (asking_) {
        return;
    }
    asking_ = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                             QStringLiteral("GetCapabilities"));
    auto* pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, owner = owner_](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                if (owner != owner_) {
                    return;  // the server that answered has gone; its successor is asked
                }
                asking_ = false;
                const QDBusPendingReply<QStringList> reply = *answer;
                // No answer (no server): plain text, until a server takes the name.
                readsMarkup_ =
                    reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
                offersActions_ =
                    reply.isValid() && reply.value().contains(QStringLiteral("actions"));
                // For a server that was running before this object, no owner change is reported;
                // the sender of its answer is where its unique name is learned.
                if (reply.isValid()) {
                    serverName_ = reply.reply().service();
                }
                SendWaiting();
            });
}

void NotificationServer::Show(const QString& title, const QString& text,
                              QSystemTrayIcon::MessageIcon icon, int timeoutMs) {
    // The queue must be empty too, or this balloon would overtake older ones.
    if (readsMarkup_ && waiting_.empty()) {
        Send({title, text, icon, timeoutMs});
        return;
    }
    waiting_.push_back({title, text, icon, timeoutMs});
    // Does nothing while a question is out. It matters after the name has lost its owner, when
    // nothing is asked until a balloon comes.
    AskCapabilities();
    // Not restarted for later balloons, so the limit runs from the oldest one: if a second arrives
    // 200 ms after the first, both go out 50 ms later at the latest.
    if (!answerWait_.isActive()) {
        answerWait_.start(kAnswerWaitMs);
    }
}

void NotificationServer::SendWaiting() {
    answerWait_.stop();
    while (!waiting_.empty()) {
        Send(waiting_.front());
        waiting_.pop_front();
    }
}

void NotificationServer::Send(const Balloon& balloon) {
    // A click on the balloon invokes the default action; a server that shows an error balloon
    // as a dialog gives it a button.
    QStringList actions;
    if (offersActions_) {
        actions << kDefaultAction << tr("OK");
    }
    QVariantMap hints;
    // Low, normal and critical urgency for information, warning and error.
    hints.insert(QStringLiteral("urgency"), qMax(0, static_cast<int>(balloon.icon) - 1));
    hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
    const QString body = readsMarkup_.value_or(false) ? balloon.text.toHtmlEscaped() : balloon.text;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The arguments follow the order and types of the Notify call. The zero is the id of a balloon
    // to replace, so each call opens a new one.
    call << QGuiApplication::applicationDisplayName() << uint(0) << DesktopIconName(balloon.icon)
         << balloon.title << body << actions << hints << balloon.timeoutMs;
    auto* pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, owner = owner_](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                const QDBusPendingReply<uint> reply = *answer;
                // An id handed out by an earlier owner is dropped, because the current server may
                // use the same number for another program's balloon. Zero is no valid id.
                if (owner == owner_ && reply.isValid() && reply.value() != 0) {
                    shownBalloons_.insert(reply.value());
                }
            });
}

// Signals carry the sender's unique bus name, not the well-known service name, so the comparison
// needs the name kept in serverName_.
bool NotificationServer::FromServer(const QDBusMessage& signal) const {
    return !serverName_.isEmpty() && signal.service() == serverName_;
}

void NotificationServer::OnActionInvoked(uint id, const QString& action,
                                         const QDBusMessage& signal) {
    // The server tells every client of the bus of every balloon's actions: only ours count.
    if (action == kDefaultAction && FromServer(signal) && shownBalloons_.count(id) != 0) {
        emit clicked();
    }
}

void NotificationServer::OnNotificationClosed(uint id, uint, const QDBusMessage& signal) {
    // Without the sender check, another program's signal could make a balloon still on show lose
    // its clicks.
    if (FromServer(signal)) {
        shownBalloons_.erase(id);
    }
}
