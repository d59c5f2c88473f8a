// Renders a square theme icon of the given size from a PNG: the picture is centred on a
// transparent square (theme icons are square, the artwork need not be) and scaled smoothly.
//
//   vesk-render-icon SOURCE.png SIZE OUT.png

#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE.png SIZE OUT.png\n", argv[0]);
        return EXIT_FAILURE;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return EXIT_FAILURE;
    }
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[2]).toInt(&ok);
    if (!ok || size <= 0 || size > 1024) {
        std::fprintf(stderr, "%s: bad size %s\n", argv[0], argv[2]);
        return EXIT_FAILURE;
    }

    const int side = std::max(source.width(), source.height());
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        painter.drawImage((side - source.width()) / 2, (side - source.height()) / 2, source);
    }
    const QImage icon = square.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32);
    if (!icon.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
