#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

class DBusMenuExporter;
class QDBusServiceWatcher;
class QMenu;
class StatusNotifierItemAdaptor;

// The panel's icon as a StatusNotifierItem of its own on the session bus, for a tray host that
// comes up after the panel. Qt decides once per process, at the first tray icon, whether a
// D-Bus tray exists, and never offers its item to a host that appears later; this one is
// offered to every host that takes the watcher's name, whenever that happens. It shows what
// Qt's own item shows: the icon, the tooltip, the menu (exported as it is), balloons through
// the desktop's notification server, and the same activation reasons.
class StatusNotifierItem : public QObject {
    Q_OBJECT

public:
    explicit StatusNotifierItem(QMenu* menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a session bus is there to watch for a host on.
    static bool SessionBusAvailable();

    // Starts watching for the watcher's name; hostAppeared() is emitted each time it gets an
    // owner. Does not show the item.
    void WatchForHost();

    // Puts the item on the bus and offers it to the watcher now and every time the watcher
    // changes hands. Idempotent.
    void Show();
    bool IsShown() const { return shown_; }

    void SetIcon(const QIcon& icon);
    void SetToolTip(const QString& toolTip);
    // Asks for attention while a balloon shows, as Qt's own D-Bus item does; the balloon
    // itself goes to the notification server (NotificationServer).
    void ShowAttention(QSystemTrayIcon::MessageIcon icon, int timeoutMs);

    // What the adaptor reports to the host.
    const QIcon& Icon() const { return icon_; }
    const QString& ToolTip() const { return toolTip_; }
    QString Status() const;
    const QString& AttentionIconName() const { return attentionIconName_; }

signals:
    void hostAppeared();
    void activated(QSystemTrayIcon::ActivationReason reason);

private:
    void Offer();
    void EndAttention();

    QMenu* menu_;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;  // Qt child of this object
    std::unique_ptr<DBusMenuExporter> menuExporter_;
    QDBusServiceWatcher* watcher_ = nullptr;  // Qt child of this object
    QString serviceName_;
    bool shown_ = false;
    QIcon icon_;
    QString toolTip_;
    QString attentionIconName_;  // of the balloon that asks for attention
    QTimer attentionTimer_;      // runs while it does
};
