/*
 * Checks the images in the Qt resource bundle by reading them through their ":/images/" paths. The
 * parameterised suite decodes each listed file and compares its format, size and alpha channel
 * with a table, and a second test pins the upper and lower case of two names. The last test paints
 * the three tray icons at small sizes and compares them pairwise by grey level and coverage. The
 * bundle has to be registered before a path is opened, so the suite does it once in its setup and
 * the plain tests do it themselves, which lets each run alone.
 */
#include <gtest/gtest.h>
#include "../support/CaseName.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include <cstdlib>

// Outside any namespace: the macro declares the bundle's global initializer.
static void InitBundle() {
    Q_INIT_RESOURCE(resources);
}

namespace {

struct ExpectedImage {
    const char* path;
    int width;
    int height;
};

class ResourceImage : public ::testing::TestWithParam<ExpectedImage> {
protected:
    static void SetUpTestSuite() { InitBundle(); }
};

TEST_P(ResourceImage, IsAPngOfItsSizeWithAnAlphaChannel) {
    const ExpectedImage expected = GetParam();
    QImageReader reader(QString::fromLatin1(expected.path));
    // Asked before read(), while the reader is still at the start of the image data it detects the
    // format from.
    EXPECT_EQ(reader.format(), "png");
    const QImage image = reader.read();
    // Stops here on a failed decode, since a null image has no size or alpha channel worth
    // comparing; the reader's error string tells why.
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(expected.width, expected.height));
    EXPECT_TRUE(image.hasAlphaChannel());
}

INSTANTIATE_TEST_SUITE_P(
    Bundle, ResourceImage,
    ::testing::Values(ExpectedImage{":/images/grey_logo.png", 243, 144},
                      ExpectedImage{":/images/divider_line.png", 789, 3},
                      ExpectedImage{":/images/co_dropdown_arrow_ic_down.png", 24, 24},
                      ExpectedImage{":/images/Camera_correct_image_padded.png", 332, 180},
                      ExpectedImage{":/images/camera_incorrect_image_padded.png", 332, 180},
                      ExpectedImage{":/images/corvane-logo-alpha.png", 360, 118},
                      ExpectedImage{":/images/tray_icon_connected.png", 333, 301},
                      ExpectedImage{":/images/tray_icon_paused.png", 284, 280},
                      ExpectedImage{":/images/tray_icon_disconnected.png", 333, 301},
                      ExpectedImage{":/images/app_icon.png", 64, 64}),
    [](const auto& info) { return testsupport::CaseName(info.param.path, info.index); });

TEST(ResourceNames, AreCaseSensitive) {
    InitBundle();
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/images/Camera_correct_image_padded.png")));
    // Resource lookup respects case even where the file system does not. The two names differ in
    // their first letter, one upper and one lower, so a path with the wrong one finds nothing.
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/images/camera_correct_image_padded.png")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/images/camera_incorrect_image_padded.png")));
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/images/Camera_incorrect_image_padded.png")));
}

// An icon as a tray paints it into a square: centred, aspect ratio kept.
QImage TrayRendering(const char* path, int size) {
    QImage canvas(size, size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, so without this the area the icon leaves free would
    // add random pixels to the comparison.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    QIcon(QString::fromLatin1(path)).paint(&painter, QRect(0, 0, size, size));
    return canvas;
}

// Mean difference of two renderings seen without colour: grey level over alpha, and alpha.
double GreyDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // Weighting grey by alpha keeps the hidden colour of transparent pixels out of the
            // sum. Both terms range from 0 to 255, hence the 2.0 in the mean: opaque white against
            // transparent gives 255 + 255, so 255, and opaque black gives 0 + 255, so 127.5.
            sum += std::abs(qGray(p) * qAlpha(p) - qGray(q) * qAlpha(q)) / 255.0 +
                   std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum / (2.0 * a.width() * a.height());
}

// The tray icons must stay apart when the tray shrinks them, also to someone who cannot tell
// their colours apart: a copied file, or states that differ only in hue, fail here.
TEST(TrayIcons, StayDistinctAtTraySizesWithoutColour) {
    InitBundle();
    const char* paths[] = {":/images/tray_icon_connected.png",
                           ":/images/tray_icon_disconnected.png", ":/images/tray_icon_paused.png"};
    for (const int size : {16, 22, 32}) {
        QImage icons[3];
        for (int i = 0; i < 3; ++i) {
            icons[i] = TrayRendering(paths[i], size);
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = i + 1; j < 3; ++j) {
                // Identical renderings score 0 on a scale that ends at 255. Each of the three
                // pairs is checked at each size, and a failure does not stop the rest.
                EXPECT_GT(GreyDifference(icons[i], icons[j]), 10.0)
                    << paths[i] << " vs " << paths[j] << " at " << size << " px";
            }
        }
    }
}

}  // namespace
