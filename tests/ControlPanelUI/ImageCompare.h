#pragma once

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

namespace testsupport {

// An icon as a notification area shows it: painted into a transparent square of `size`.
inline QImage TraySquare(const QIcon& icon, int size) {
    QImage canvas(size, size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    icon.paint(&painter, QRect(0, 0, size, size));
    return canvas;
}

// The largest difference of any channel of any pixel, compared premultiplied; 256 when the
// sizes differ. A PNG stores straight alpha, so a picture that went through one differs from
// the same pixels kept in memory by a rounding step or two in its faint pixels.
inline int MaxChannelDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return 256;
    }
    const QImage p = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage q = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int most = 0;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const QRgb u = p.pixel(x, y);
            const QRgb v = q.pixel(x, y);
            most = std::max({most, std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                             std::abs(qBlue(u) - qBlue(v)), std::abs(qAlpha(u) - qAlpha(v))});
        }
    }
    return most;
}

}  // namespace testsupport
