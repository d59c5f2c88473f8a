#include "ControlPanel/ControlPanelUI/BundleImage.h"

#include <QImage>
#include <QImageReader>
#include <QRgb>

#include <utility>

namespace {

// Naming the format and turning detection off keeps Qt from loading every image-format plugin
// (and the SVG module) to ask each whether it reads the file; ours are all PNGs.
void ReadAsPng(QImageReader& reader) {
    reader.setFormat("png");
    reader.setAutoDetectImageFormat(false);
}

}  // namespace

QSize PngSize(const QString& path) {
    QImageReader reader(path);
    ReadAsPng(reader);
    return reader.size();
}

QPixmap LoadPng(const QString& path) {
    QImageReader reader(path);
    ReadAsPng(reader);
    QImage image = reader.read();
    if (image.format() != QImage::Format_ARGB32) {
        return QPixmap::fromImage(std::move(image));
    }
    // A pixmap keeps its pixels premultiplied. Qt converts an image of more than 64 KiB on its
    // global thread pool, whose threads then sit in the process for 30 s; a few hundred
    // thousand pixels are premultiplied here at once.
    QImage premultiplied(image.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(premultiplied.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            to[x] = qPremultiply(from[x]);
        }
    }
    return QPixmap::fromImage(std::move(premultiplied));
}
