// Stand-in visualiser for the demo: a window with a few bodies circling a camera, so that
// starting it from the control panel is plain to see. It tracks nothing.

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace {

// Keeps no positions between frames: paintEvent works out the whole scene from the elapsed time,
// so a late or dropped timer tick makes the motion less smooth but does not slow the bodies down.
class OrbitView : public QWidget {
public:
    OrbitView() {
        setWindowTitle(QStringLiteral("Orrery (demo stand-in)"));
        resize(420, 320);
        clock_.start();
        // The widget is the timer's parent and deletes it, so no member is needed to hold it.
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        // 33 ms between ticks gives about 30 repaints a second.
        timer->start(33);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor(18, 24, 38));

        // Ten pixels below the true middle, which leaves room for the caption at the top.
        const QPointF centre(width() / 2.0, height() / 2.0 + 10);
        const double seconds = clock_.elapsed() / 1000.0;
        painter.setPen(QPen(QColor(70, 90, 120), 1));
        const double radii[] = {50, 85, 120};
        const QColor colours[] = {QColor(0, 205, 206), QColor(250, 180, 60), QColor(220, 90, 120)};
        for (int i = 0; i < 3; ++i) {
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(centre, radii[i], radii[i] * 0.55);
            // Inner bodies turn faster: 1.2, 0.9 and 0.6 radians a second for i = 0, 1, 2. The
            // start angles 0, 2.1 and 4.2 are about a third of a turn apart, so the bodies do not
            // start in a line.
            const double angle = seconds * (1.2 - 0.3 * i) + i * 2.1;
            const QPointF body(centre.x() + radii[i] * std::cos(angle),
                               centre.y() + radii[i] * 0.55 * std::sin(angle));
            painter.setBrush(colours[i]);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(body, 9 - i, 9 - i);
            // The body was drawn without an outline; the next orbit needs the line pen back.
            painter.setPen(QPen(QColor(70, 90, 120), 1));
        }
        // The camera in the middle.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(200, 210, 225));
        painter.drawRoundedRect(QRectF(centre.x() - 22, centre.y() - 9, 44, 18), 6, 6);
        painter.setBrush(QColor(18, 24, 38));
        painter.drawEllipse(QPointF(centre.x() - 10, centre.y()), 5, 5);
        painter.drawEllipse(QPointF(centre.x() + 10, centre.y()), 5, 5);

        painter.setPen(QColor(200, 210, 225));
        painter.drawText(QRectF(0, 8, width(), 24), Qt::AlignCenter,
                         QStringLiteral("Orrery stand-in: started by the control panel"));
    }

private:
    QElapsedTimer clock_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    OrbitView view;
    view.show();
    return app.exec();
}
