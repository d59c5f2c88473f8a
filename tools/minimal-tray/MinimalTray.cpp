// Baseline for the whole-process benchmark: the least that a Qt tray program shaped like the
// control panel needs. A tray icon with a four-entry menu, a frameless window with three tabs
// shown once (the close keys hide it), and a 1 s timer that sends the panel's seven requests over a
// bare WebSocket client (the opening handshake and masked text frames, nothing more). Answers are
// read and dropped. Same Qt attributes and environment as the panel.
//
//   vesk-minimal-tray [--port N] [--quiet] [--size WxH]
//
// --size gives the window the size of the window it is compared with: a shown window costs
// memory in proportion to its area (its backing store).

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QShortcut>
#include <QSize>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <array>

namespace {

class BareWebSocket {
public:
    explicit BareWebSocket(quint16 port) : port_(port) {
        QObject::connect(&socket_, &QTcpSocket::connected, [this] { SendHandshake(); });
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { Read(); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { open_ = false; });
    }

    void EnsureConnecting() {
        if (socket_.state() == QAbstractSocket::UnconnectedState) {
            open_ = false;
            handshake_.clear();
            socket_.connectToHost(QStringLiteral("127.0.0.1"), port_);
        }
    }

    bool IsOpen() const { return open_; }

    void SendText(const QByteArray& text) {
        // Client frames are masked; every request here is shorter than 126 bytes.
        QByteArray frame;
        frame.append(char(0x81));
        frame.append(char(0x80 | text.size()));
        const quint32 mask = QRandomGenerator::global()->generate();
        const std::array<char, 4> key = {char(mask >> 24), char(mask >> 16), char(mask >> 8),
                                         char(mask)};
        frame.append(key.data(), 4);
        for (int i = 0; i < text.size(); ++i) {
            frame.append(char(text[i] ^ key[i % 4]));
        }
        socket_.write(frame);
    }

private:
    void SendHandshake() {
        socket_.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n");
    }

    void Read() {
        const QByteArray data = socket_.readAll();
        if (open_) {
            return;  // answers are not looked at
        }
        handshake_ += data;
        if (handshake_.contains("\r\n\r\n")) {
            open_ = handshake_.startsWith("HTTP/1.1 101");
            handshake_.clear();
        }
    }

    quint16 port_;
    QTcpSocket socket_;
    QByteArray handshake_;
    bool open_ = false;
};

QIcon DrawIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0, 150, 140));
    painter.setPen(QPen(Qt::white, 4));
    painter.drawEllipse(4, 4, 56, 56);
    return QIcon(pixmap);
}

QWidget* Tab(const QString& text) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(text));
    return page;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    quint16 port = 1024;
    bool quiet = false;
    QSize size;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--port") && i + 1 < args.size()) {
            port = static_cast<quint16>(args[++i].toUInt());
        } else if (args[i] == QLatin1String("--quiet")) {
            quiet = true;
        } else if (args[i] == QLatin1String("--size") && i + 1 < args.size()) {
            const QStringList parts = args[++i].split(QLatin1Char('x'));
            if (parts.size() == 2) {
                size = QSize(parts[0].toInt(), parts[1].toInt());
            }
        }
    }

    QMenu menu;
    menu.addAction(QStringLiteral("Open Visualizer"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Open Control Panel"));
    menu.addAction(QStringLiteral("Pause Tracking"));
    menu.addSeparator();
    QObject::connect(menu.addAction(QStringLiteral("Quit")), &QAction::triggered, &app,
                     &QCoreApplication::quit);
    QSystemTrayIcon tray(DrawIcon());
    tray.setToolTip(QStringLiteral("Minimal tray"));
    tray.setContextMenu(&menu);
    tray.show();

    QWidget window(nullptr, Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&window);
    auto* tabs = new QTabWidget;
    tabs->addTab(Tab(QStringLiteral("General")), QStringLiteral("General"));
    tabs->addTab(Tab(QStringLiteral("Camera Feed")), QStringLiteral("Camera Feed"));
    tabs->addTab(Tab(QStringLiteral("About")), QStringLiteral("About"));
    layout->addWidget(tabs);
    if (size.isValid()) {
        window.resize(size);
    }
    // Hidden again with the platform's close keys, like the panel's settings window.
    QObject::connect(new QShortcut(QKeySequence::Close, &window), &QShortcut::activated, &window,
                     &QWidget::hide);
    if (!quiet) {
        window.show();
    }

    BareWebSocket service(port);
    service.EnsureConnecting();
    const QByteArray requests[] = {"GetDevices",    "GetAllowImages",  "GetServerInfo",
                                   "GetPause:1",    "GetDeviceInfo:1", "GetCameraOrientation:1",
                                   "GetImageMask:1"};
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!service.IsOpen()) {
            service.EnsureConnecting();
            return;
        }
        for (const QByteArray& request : requests) {
            service.SendText(request);
        }
    });
    timer.start(1000);
    return app.exec();
}
