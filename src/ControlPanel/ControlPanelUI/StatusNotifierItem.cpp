/*
 * Puts a tray icon on the session bus under the StatusNotifierItem protocol, with its menu,
 * tooltip and attention state. The item object holds the state, and a bus adaptor, its child,
 * reads that state whenever a host asks for a property and turns the host's clicks into the item's
 * activated signal. Show exports the object and the menu, claims a bus name and then offers that
 * name to the watcher service. WatchForHost repeats the offer when the watcher gets a new owner.
 * Setters store the new value first and then signal the change, because hosts answer the signal by
 * reading the property again.
 */
#include "ControlPanel/ControlPanelUI/StatusNotifierItem.h"

#include "ControlPanel/ControlPanelUI/NotificationServer.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QVariantMap>
#include <QVector>
#include <QtEndian>

#include <dbusmenuexporter.h>

#include "log/Log.h"

namespace {

// Serves both as the bus name to watch and as the interface name of the registration call in
// Offer.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
// Menu() reports this path and Show exports the menu on it, so the two must stay the same.
const QString kMenuPath = QStringLiteral("/MenuBar");

}  // namespace

// One picture as the protocol carries it: ARGB32 in network byte order.
struct DBusImage {
    int width = 0;
    int height = 0;
    // Holds width * height * 4 bytes, row after row without padding.
    QByteArray pixels;
};
using DBusImageList = QVector<DBusImage>;

// The fields are in the order the protocol's tooltip structure has them, and the two stream
// operators follow it.
struct DBusToolTip {
    QString iconName;
    DBusImageList images;
    QString title;
    QString description;
};

// The macro has to stand at global scope, which is why these types are outside the unnamed
// namespace.
Q_DECLARE_METATYPE(DBusImage)
Q_DECLARE_METATYPE(DBusImageList)
Q_DECLARE_METATYPE(DBusToolTip)

QDBusArgument& operator<<(QDBusArgument& argument, const DBusImage& image) {
    // The order and types written here make the D-Bus signature (iiay). Changing either changes
    // the type hosts see.
    argument.beginStructure();
    argument << image.width << image.height << image.pixels;
    argument.endStructure();
    return argument;
}

// QtDBus wants a reader as well as a writer to register a type. It must take the fields in the
// order they are written.
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.pixels;
    argument.endStructure();
    return argument;
}

// Gives the signature (sa(iiay)ss), with the images nested through the operator for DBusImage.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.images << tip.title << tip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.images >> tip.title >> tip.description;
    argument.endStructure();
    return argument;
}

namespace {

// Every size the icon has a rendering for, as hosts pick the one that suits them.
DBusImageList ImagesOf(const QIcon& icon) {
    // Stays empty for an icon that lists no sizes.
    DBusImageList images;
    for (const QSize& size : icon.availableSizes()) {
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        DBusImage out;
        // The size is taken from the rendered image, since QIcon may return a pixmap of another
        // size than the one requested.
        out.width = image.width();
        out.height = image.height();
        // Four bytes a pixel: a 22 by 22 image needs 1936. On a little-endian machine the opaque
        // red value 0xFFFF0000 lies in memory as 00 00 FF FF, and the swap below turns it into FF
        // FF 00 00, that is alpha, red, green, blue.
        out.pixels.resize(image.width() * image.height() * 4);
        auto* pixels = reinterpret_cast<quint32*>(out.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                *pixels++ = qToBigEndian(line[x]);
            }
        }
        images.append(out);
    }
    return images;
}

}  // namespace

// The item's interface on the bus; everything it reports comes from the item.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconName READ IconName)
    Q_PROPERTY(DBusImageList IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ OverlayIconName)
    Q_PROPERTY(DBusImageList OverlayIconPixmap READ OverlayIconPixmap)
    Q_PROPERTY(QString AttentionIconName READ AttentionIconName)
    Q_PROPERTY(DBusImageList AttentionIconPixmap READ AttentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ AttentionMovieName)
    Q_PROPERTY(DBusToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)

public:
    // The item is also the parent: that is how ExportAdaptors finds the adaptor, and it ties the
    // adaptor's lifetime to the item's.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item), item_(item) {}

    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const { return QCoreApplication::applicationName(); }
    QString Title() const { return QGuiApplication::applicationDisplayName(); }
    QString Status() const { return item_->Status(); }
    int WindowId() const { return 0; }
    // Left empty so that hosts use the pixmaps below.
    QString IconName() const { return QString(); }
    // Renders and converts every size again on each read; nothing is cached.
    DBusImageList IconPixmap() const { return ImagesOf(item_->Icon()); }
    QString OverlayIconName() const { return QString(); }
    DBusImageList OverlayIconPixmap() const { return {}; }
    QString AttentionIconName() const { return item_->AttentionIconName(); }
    DBusImageList AttentionIconPixmap() const { return {}; }
    QString AttentionMovieName() const { return QString(); }
    DBusToolTip ToolTip() const { return DBusToolTip{QString(), {}, item_->ToolTip(), QString()}; }
    // Tells hosts that the item handles activation itself and is more than a menu.
    bool ItemIsMenu() const { return false; }
    QDBusObjectPath Menu() const { return QDBusObjectPath(kMenuPath); }

public slots:
    // The host's screen coordinates are dropped; listeners get only the reason, in the terms
    // QSystemTrayIcon uses.
    void ContextMenu(int, int) { emit item_->activated(QSystemTrayIcon::Context); }
    void Activate(int, int) { emit item_->activated(QSystemTrayIcon::Trigger); }
    void SecondaryActivate(int, int) { emit item_->activated(QSystemTrayIcon::MiddleClick); }
    void Scroll(int, const QString&) {}

signals:
    // Apart from NewStatus these carry no value, so a host has to read the matching property after
    // each.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
};

StatusNotifierItem::StatusNotifierItem(QMenu* menu, QObject* parent)
    : QObject(parent), menu_(menu) {
    // QtDBus can't marshal the image and tooltip properties until their types are registered, so
    // this comes before any export.
    qDBusRegisterMetaType<DBusImage>();
    qDBusRegisterMetaType<DBusImageList>();
    qDBusRegisterMetaType<DBusToolTip>();
    attentionTimer_.setSingleShot(true);
    connect(&attentionTimer_, &QTimer::timeout, this, &StatusNotifierItem::EndAttention);
}

StatusNotifierItem::~StatusNotifierItem() {
    // Only a completed Show leaves something to withdraw. The connection's unique name belongs to
    // the bus connection and is not released here.
    if (shown_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(kItemPath);
        if (serviceName_ != bus.baseService()) {
            bus.unregisterService(serviceName_);
        }
    }
}

bool StatusNotifierItem::SessionBusAvailable() {
    return QDBusConnection::sessionBus().isConnected();
}

void StatusNotifierItem::WatchForHost() {
    // A second call does nothing, while a call made without a bus leaves no watcher and can be
    // repeated later.
    if (watcher_ != nullptr || !SessionBusAvailable()) {
        return;
    }
    watcher_ = new QDBusServiceWatcher(kWatcherService, QDBusConnection::sessionBus(),
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // An empty new owner means the watcher service has left the bus.
                if (newOwner.isEmpty()) {
                    return;
                }
                emit hostAppeared();
                // A new owner doesn't know of items offered to the previous one.
                if (shown_) {
                    Offer();
                }
            });
    // A host that took the name while the panel started up is not reported as a change.
    if (QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcherService)) {
        // Emitted from the event loop, so a slot connected just after this call returns still
        // receives it.
        QTimer::singleShot(0, this, &StatusNotifierItem::hostAppeared);
    }
}

void StatusNotifierItem::Show() {
    if (shown_) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (adaptor_ == nullptr) {  // made once, also when a refused export is tried again
        adaptor_ = new StatusNotifierItemAdaptor(this);
    }
    // On failure shown_ stays false, so a later Show can try again.
    if (!bus.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors)) {
        LOG_AT(corvane::log::Warning, "Cannot put the tray item on the session bus: {}",
               bus.lastError().message().toStdString());
        return;
    }
    // Exported before the offer, so the menu path already answers when a host reads it.
    menuExporter_ = std::make_unique<DBusMenuExporter>(kMenuPath, menu_, bus);
    // The name hosts expect of an item; our own unique name where it is taken.
    static int instances = 0;
    // Process 4242 showing its first item asks for org.kde.StatusNotifierItem-4242-1. The counter
    // keeps several items in one process apart.
    serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(++instances);
    if (!bus.registerService(serviceName_)) {
        serviceName_ = bus.baseService();
    }
    shown_ = true;
    Offer();
}

void StatusNotifierItem::Offer() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    auto* pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* w) {
        if (w->isError()) {
            LOG_AT(corvane::log::Warning, "The tray host did not take the tray item: {}",
                   w->error().message().toStdString());
        } else {
            LOG_AT(corvane::log::Info, "Tray item registered with the tray host");
        }
        w->deleteLater();
    });
}

void StatusNotifierItem::SetIcon(const QIcon& icon) {
    icon_ = icon;
    if (adaptor_ != nullptr) {
        emit adaptor_->NewIcon();
    }
}

void StatusNotifierItem::SetToolTip(const QString& toolTip) {
    toolTip_ = toolTip;
    if (adaptor_ != nullptr) {
        emit adaptor_->NewToolTip();
    }
}

QString StatusNotifierItem::Status() const {
    return attentionTimer_.isActive() ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

void StatusNotifierItem::ShowAttention(QSystemTrayIcon::MessageIcon icon, int timeoutMs) {
    attentionIconName_ = DesktopIconName(icon);
    attentionTimer_.start(timeoutMs);
    if (adaptor_ != nullptr) {
        emit adaptor_->NewAttentionIcon();
        emit adaptor_->NewStatus(Status());
    }
}

void StatusNotifierItem::EndAttention() {
    attentionIconName_.clear();
    if (adaptor_ != nullptr) {
        emit adaptor_->NewStatus(Status());
    }
}

#include "StatusNotifierItem.moc"
