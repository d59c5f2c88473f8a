/*
 * Tests the settings window by driving real widgets against a fake control client. Most tests go
 * through one fixture: they put values in the client's fields as the service would, call the
 * window's update slots, and then read the widgets; in the other direction they click or choose
 * and read what the client was asked to send. A test that must fill the client before construction
 * does so before its first call to Window(), which builds the window. A few tests outside the
 * fixture build windows themselves, because they change the application font, compare two windows,
 * or need a fresh process to see which libraries are mapped or which threads run. The tests check
 * exact texts, sizes and style sheets, so a deliberate change of look has to be made here too.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ControlPanel/ControlPanelUI/SettingsWindow.h"
#include "ControlPanel/ControlPanelUI/SiteAddresses.h"
#include "ControlPanel/ControlPanelUI/StatusWidget.h"
#include "ControlPanel/ControlPanelUI/Styles.h"
#include "ControlPanel/ControlPanelUI/SystemNotifications.h"
#include "FakeControlClient.h"
#include "ImageCompare.h"
#include "LauncherTestSupport.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

namespace {

using vesk::CameraOrientation;
using Sent = std::vector<std::pair<int, CameraOrientation>>;

// Each test gets its own fixture, so neither the client's record of sent calls nor the window's
// state carries over from one test to the next. The lookup helpers all go through Window(), so
// calling any of them builds the window if there is none yet.
class SettingsWindowTest : public ::testing::Test {
protected:
    // Shared with the window: a test changes the fields through this pointer and the window sees
    // the change at its next read. The fixture keeps its own reference, so the client can still be
    // examined after the window has let go of it.
    std::shared_ptr<FakeControlClient> client = std::make_shared<FakeControlClient>();
    // Null until Window() is first called. A test that needs a derived window assigns it here
    // beforehand, and the helpers then work on that one.
    std::unique_ptr<SettingsWindow> window;

    // Built on first use, so a test can fill the client's cache before construction; as its
    // owner does once the service is connected with a camera, the settings take choices. Its
    // widgets are built at once, as a show would.
    SettingsWindow& Window() {
        // A window that a test has put in place is returned as it is: it gets no EnableSettings
        // and no EnsureContent from here, so such a test must call what it needs itself.
        if (!window) {
            client->connected = true;
            window = std::make_unique<SettingsWindow>(client);
            window->EnableSettings(true, true);
            window->EnsureContent();
        }
        return *window;
    }
    // Waits until the window system has exposed the window, since clicks, focus and sizes are only
    // meaningful from then on. The assertion leaves this helper alone; the calling test runs on
    // after a failure.
    void ShowWindow() {
        Window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
    }

    // Without a name this gives the first descendant of type T, which is enough while the window
    // has one such widget or the first is the one wanted. A miss is recorded as a failure but null
    // is still returned, so a test that goes on using the pointer should assert on it first.
    template <typename T>
    T* Find(const char* name = nullptr) {
        T* found =
            name ? Window().findChild<T*>(QString::fromLatin1(name)) : Window().findChild<T*>();
        EXPECT_NE(found, nullptr) << (name ? name : "widget");
        return found;
    }
    // Matches the exact caption and returns the first hit. Like Find, it records a failure and
    // returns null when there is none.
    QPushButton* Button(const QString& text) {
        for (QPushButton* button : Window().findChildren<QPushButton*>()) {
            if (button->text() == text) {
                return button;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    // Compares what the reader sees rather than the label's source, so a rich-text label is found
    // by its words without its tags. The whole rendered text must be equal; a part of it does not
    // match.
    QLabel* LabelShowing(const QString& rendered) {
        for (QLabel* label : Window().findChildren<QLabel*>()) {
            if (RenderedText(label) == rendered) {
                return label;
            }
        }
        ADD_FAILURE() << "no label showing " << rendered.toStdString();
        return nullptr;
    }
    // The inner label has the same object name in both status lines, so the search starts at the
    // named StatusWidget and not at the window.
    QString StatusText(const char* line) {
        return Find<StatusWidget>(line)->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
    }

    // Shows each tab once and then the first again, as a user looking at them all would.
    void VisitEveryTab() {
        // Counting down makes each step a real change of tab: with three tabs the order is 2, 1,
        // 0. It ends on the first tab, where a fresh window stands.
        auto* tabs = Find<QTabWidget>();
        for (int i = tabs->count() - 1; i >= 0; --i) {
            tabs->setCurrentIndex(i);
        }
    }

    QComboBox* Orientation() { return Find<QComboBox>(); }
    // Works through the index, as a pick from the list would in the end. Qt signals a change of
    // index only when it differs from the current one, so choosing the item already shown triggers
    // nothing.
    void Choose(int index) { Orientation()->setCurrentIndex(index); }
    // Clicks where the style says a click toggles the box (its centre may be empty space).
    static void ClickCheckBox(QCheckBox* box) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect hit = box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, box);
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, hit.center());
    }
    // The buttons tested with this act on the press. The release is still needed, or the button
    // would stay down and a later press would not be a new one.
    void PressAndRelease(QPushButton* button) {
        QTest::mousePress(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
    }
};

TEST_F(SettingsWindowTest, FreshWindowIsFramelessAndOpensOnGeneral) {
    SettingsWindow& w = Window();
    // The flags word also carries the window type and other hints, so the one bit is masked out
    // before comparing.
    EXPECT_EQ(w.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    EXPECT_EQ(w.parentWidget(), nullptr);
    EXPECT_NE(w.windowHandle(), nullptr) << "native window exists before the first show";
    EXPECT_NE(Find<QWidget>("borderWidget"), nullptr);
    EXPECT_EQ(Find<QLabel>("titleLabel")->text(), "Corvane Tessaly");

    auto* tabs = Find<QTabWidget>();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Camera Feed");
    EXPECT_EQ(tabs->tabText(2), "About");
    EXPECT_EQ(tabs->currentIndex(), 0);

    // Building the widgets and enabling them sets their states from code. None of that may reach
    // the client as if the user had chosen it.
    EXPECT_TRUE(client->allowImagesSent.empty());
    EXPECT_TRUE(client->orientationsSent.empty());
}

// The look comes from the shared sheets; a sheet given to the wrong widget, a lost margin or an
// image scaled to another width changes the window without failing any behaviour.
TEST_F(SettingsWindowTest, WidgetsWearTheirSheetsMarginsAndImageSizes) {
    // Written out here rather than taken from the shared styles; the notice and its link are both
    // expected to carry exactly this text.
    const QString noticeSheet = QStringLiteral("QLabel { font-size: 9pt;}");
    const QString sideButtons = PushButtonStyle(QStringLiteral("margin-bottom: 0.5em;"));
    // styleSheet() returns only the sheet set on the widget itself, not one inherited from a
    // parent, so a sheet that landed on a neighbour or a container shows up as a mismatch in its
    // row. The lookups run while the table is built, hence the null check in the loop.
    const struct {
        const char* what;
        QWidget* widget;
        QString sheet;
    } sheets[] = {
        {"title", Find<QLabel>("titleLabel"), TitleLabelStyle},
        {"logo", Find<QLabel>("logoLabel"), PaddingStyle},
        {"tabs", Find<QTabWidget>(), TabWidgetStyle},
        {"allow images", Find<QCheckBox>(), CheckBoxStyle},
        {"web applications", LabelShowing("Web Applications"), FontSize11Style},
        {"notice", Find<QLabel>("webSocketNotice"), noticeSheet},
        {"notice link", Find<QLabel>("findOutMoreLink"), noticeSheet},
        {"orientation", Orientation(), ComboBoxStyle},
        {"open visualizer", Button("Open Visualizer"), PushButtonStyle(QString())},
        {"troubleshooting", Button("Troubleshooting Guide"), sideButtons},
        {"show log", Button("Show Software Log"), sideButtons},
        {"ok", Find<QDialogButtonBox>(), PushButtonStyle(QStringLiteral("min-width:6em;"))},
        {"heading", LabelShowing("Hand Tracking"), FontSize24Style},
        {"version", Find<QLabel>("versionLabel"), FontSize9Style},
        {"serial", Find<QLabel>("serialLabel"), FontSize9Style},
        {"firmware", Find<QLabel>("firmwareLabel"), FontSize9Style},
        {"main site", LabelShowing(MainSiteHost), FontSize9Style},
    };
    for (const auto& row : sheets) {
        ASSERT_NE(row.widget, nullptr) << row.what;
        EXPECT_EQ(row.widget->styleSheet(), row.sheet) << row.what;
    }

    // Group boxes come in two looks, told apart by whether they have a title. The counts are
    // checked as well, since a box that lost its title would otherwise just be held to the plain
    // sheet and pass.
    int titled = 0;
    int untitled = 0;
    for (QGroupBox* box : Window().findChildren<QGroupBox*>()) {
        const bool hasTitle = !box->title().isEmpty();
        (hasTitle ? titled : untitled) += 1;
        EXPECT_EQ(box->styleSheet(), hasTitle ? GroupBoxStyle : PlainGroupBoxStyle)
            << box->title().toStdString();
        EXPECT_EQ(box->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    }
    EXPECT_EQ(titled, 3);
    EXPECT_EQ(untitled, 1);

    // Images by their scaled widths: logo 60, four dividers 600, two camera pictures 320, and
    // the About logo at its own 360, once every tab has been shown.
    VisitEveryTab();
    // A multiset, because the order in which labels are found does not matter here but the number
    // of equal widths does: four dividers must give four entries of 600.
    std::multiset<int> widths;
    for (QLabel* label : Window().findChildren<QLabel*>()) {
        // Labels that hold text give a null pixmap and are passed over, so every label can be
        // asked.
        const QPixmap image = label->pixmap(Qt::ReturnByValue);
        if (!image.isNull()) {
            widths.insert(image.width());
            // Dividers are recognised by their margin sheet and not by their width, as the width
            // is what is being checked.
            if (label->styleSheet() == "margin-top: 1em;") {
                EXPECT_EQ(image.width(), 600) << "divider";
            }
        }
    }
    EXPECT_EQ(widths, (std::multiset<int>{60, 320, 320, 360, 600, 600, 600, 600}));

    QLabel* description = LabelShowing(
        "Send camera images to apps that request it. This is necessary for apps that use the "
        "Image API.");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->styleSheet(), FontSize9Style);
    // The margins read left, top, right, bottom: 10 at either side, none above and 5 below.
    EXPECT_EQ(description->contentsMargins(), QMargins(10, 0, 10, 5));
    EXPECT_TRUE(description->wordWrap());

    // The frame: no outer margin, 10 inside the border, and a 60-pixel spacer balancing the logo.
    EXPECT_EQ(Window().layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    QWidget* border = Find<QWidget>("borderWidget");
    ASSERT_NE(border->layout(), nullptr);
    EXPECT_EQ(border->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
    // The header must be the first item in the border's layout, and a horizontal one. The cast
    // gives null for any other kind of layout, which the assertion turns into a readable failure.
    auto* header = qobject_cast<QHBoxLayout*>(border->layout()->itemAt(0)->layout());
    ASSERT_NE(header, nullptr);
    // The first item of the header must be the spacer; spacerItem() is null if a widget or a
    // layout stands there instead.
    QSpacerItem* balance = header->itemAt(0)->spacerItem();
    ASSERT_NE(balance, nullptr);
    EXPECT_EQ(balance->sizeHint(), QSize(60, 0));
    EXPECT_EQ(balance->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    EXPECT_EQ(Orientation()->minimumWidth(), 276);
    EXPECT_EQ(Button("Open Visualizer")->minimumWidth(), 278);
    EXPECT_EQ(Find<QTabWidget>()->tabBar()->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
}

// The window shows ready-scaled renderings of its pictures: each must still be the bundle's
// full image scaled smoothly to the width it is shown at, and the two camera pictures must
// each be shown once.
TEST_F(SettingsWindowTest, PicturesAreTheFullImagesScaledSmoothlyToTheirWidths) {
    // Each path is paired with the width its picture is shown at. The width decides how the
    // expected image is scaled, so a changed size in the window needs a changed row here.
    const struct {
        const char* path;
        int width;
    } pictures[] = {
        {":/images/grey_logo.png", 60},
        {":/images/divider_line.png", 600},
        {":/images/Camera_correct_image_padded.png", 320},
        {":/images/camera_incorrect_image_padded.png", 320},
        {":/images/corvane-logo-alpha.png", 360},
    };
    // The pictures on a tab are read when it is first shown. Without this the labels of the other
    // tabs would still be empty and be skipped below.
    VisitEveryTab();
    std::multiset<std::string> shown;
    for (QLabel* label : Window().findChildren<QLabel*>()) {
        const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
        if (image.isNull()) {
            continue;
        }
        // Stands in the result when no picture matches, so the failure message tells how wide the
        // unknown image was.
        std::string match = "no picture of width " + std::to_string(image.width());
        for (const auto& picture : pictures) {
            // The expected image is made here from the bundle's full picture, so replacing that
            // picture without also renewing the scaled rendering makes this test fail.
            const QImage expected = QPixmap(QString::fromLatin1(picture.path))
                                        .scaledToWidth(picture.width, Qt::SmoothTransformation)
                                        .toImage();
            // Differences of up to 2 in a colour channel are accepted, so small rounding
            // differences between two scalings do not count as another picture.
            if (testsupport::MaxChannelDifference(image, expected) <= 2) {
                match = picture.path;
            }
        }
        shown.insert(match);
    }
    // One entry for each label with an image, so a picture shown twice or left out is noticed, as
    // is a swap for another one.
    EXPECT_EQ(shown, (std::multiset<std::string>{
                         ":/images/grey_logo.png", ":/images/divider_line.png",
                         ":/images/divider_line.png", ":/images/divider_line.png",
                         ":/images/divider_line.png", ":/images/Camera_correct_image_padded.png",
                         ":/images/camera_incorrect_image_padded.png",
                         ":/images/corvane-logo-alpha.png"}));
}

// The notice must not depend on state, so it is examined after images have been allowed and the
// service has been reported as tracking.
TEST_F(SettingsWindowTest, GeneralTabAlwaysShowsTheWebSocketNoticeAndItsLink) {
    ShowWindow();
    client->allowImages = true;
    Window().UpdateImagesMode();
    Window().SetServiceStatus(StatusWidget::Tracking);

    auto* notice = Find<QLabel>("webSocketNotice");
    EXPECT_EQ(notice->text(),
              "The WebSocket server is not supported in this version of the tracking software.");
    EXPECT_TRUE(notice->wordWrap());
    EXPECT_TRUE(notice->isVisible());

    auto* link = Find<QLabel>("findOutMoreLink");
    EXPECT_TRUE(link->isVisible());
    EXPECT_EQ(RenderedText(link), "Find out more >");
    // The address is looked for in the label's source and not in its rendered text, because the
    // reader sees only the caption.
    EXPECT_TRUE(
        link->text().contains(QStringLiteral("href='%1'").arg(TrackingSoftwareDownloadUrl)));
    EXPECT_TRUE(link->text().contains("color: #00cdce"));
    EXPECT_TRUE(link->openExternalLinks());
    // Compared as a whole: the link must answer to mouse and keyboard, and any further flag, such
    // as selecting the text by mouse, fails too.
    EXPECT_EQ(link->textInteractionFlags(),
              Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    EXPECT_NE(LabelShowing("Web Applications"), nullptr);
}

// The window remembers the state the service last reported and sends a click only if it leads away
// from that. The record in the client is cumulative, so each expectation lists all sends so far.
TEST_F(SettingsWindowTest, AllowImagesFollowsTheCacheAndSendsOnlyRealChanges) {
    ShowWindow();
    auto* box = Find<QCheckBox>();
    EXPECT_EQ(box->text(), "Allow Images");

    // Setting the field alone changes nothing on screen; the window takes the value over when
    // UpdateImagesMode() is called.
    client->allowImages = true;
    Window().UpdateImagesMode();
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(client->allowImagesSent.empty()) << "reading the cache sends nothing";

    // The box was ticked by the report, so the click clears it and false is sent; the next click
    // ticks it and sends true.
    ClickCheckBox(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(client->allowImagesSent, std::vector<bool>{false});
    ClickCheckBox(box);
    EXPECT_EQ(client->allowImagesSent, (std::vector<bool>{false, true}));

    // The service overrules the user; the next click is a real change again.
    client->allowImages = false;
    Window().UpdateImagesMode();
    EXPECT_FALSE(box->isChecked());
    ClickCheckBox(box);
    // The last two entries are both true. The second is sent although it repeats the previous
    // send, because the service's false came in between and the click is measured against that.
    EXPECT_EQ(client->allowImagesSent, (std::vector<bool>{false, true, true}));
}

TEST_F(SettingsWindowTest, AllowImagesClickMatchingTheRememberedStateSendsNothing) {
    ShowWindow();
    auto* box = Find<QCheckBox>();
    // Remembered: unchecked. Ticked without a click, so the next click lands on unchecked.
    box->setChecked(true);
    ClickCheckBox(box);
    EXPECT_FALSE(box->isChecked());
    // Covers both steps: neither ticking the box from code nor the click that brings it back to
    // the remembered state may send anything.
    EXPECT_TRUE(client->allowImagesSent.empty());
}

TEST_F(SettingsWindowTest, CameraTabHasTwoPlainItemsAndOneParagraphOfAdvice) {
    QComboBox* combo = Orientation();
    // The item calls below use indexes 0 and 1, so the count is asserted first.
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "Default");
    EXPECT_EQ(combo->itemText(1), "Reversed");
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(combo->itemIcon(i).isNull());
        // With no data behind the items, the index alone tells which orientation is meant: in the
        // tests below 0 goes with FixedNormal and 1 with FixedInverted.
        EXPECT_FALSE(combo->itemData(i).isValid());
    }
    EXPECT_EQ(combo->currentIndex(), 0);

    auto* advice = Find<QLabel>("mountingAdvice");
    EXPECT_EQ(advice->textFormat(), Qt::RichText);
    EXPECT_EQ(advice->styleSheet(), "QLabel {margin: 14;font-size: 9pt;}");
    EXPECT_TRUE(RenderedText(advice).startsWith(
        "Mount camera before choosing camera feed orientation. In the correct orientation,"));
}

// A report is shown, whatever the box showed before, and is never taken for a choice of the
// user's: Automatic, which has no item of its own, shows as "Reversed" and sends nothing.
TEST_F(SettingsWindowTest, ReportsSelectTheirItemAndSendNothing) {
    // The table repeats some reports on purpose: a second Automatic or FixedNormal must leave the
    // box as it is. Other rows make it change in both directions, where a change of index could be
    // mistaken for a choice.
    client->devices[5].orientation = CameraOrientation::FixedNormal;
    const struct {
        CameraOrientation reported;
        const char* shown;
    } reports[] = {
        {CameraOrientation::Automatic, "Reversed"},     {CameraOrientation::Automatic, "Reversed"},
        {CameraOrientation::FixedNormal, "Default"},    {CameraOrientation::FixedInverted, "Reversed"},
        {CameraOrientation::FixedNormal, "Default"},    {CameraOrientation::FixedNormal, "Default"},
        {CameraOrientation::FixedInverted, "Reversed"}, {CameraOrientation::Automatic, "Reversed"},
    };
    for (const auto& report : reports) {
        // The client's own value is kept equal to the report, so the window finds the same answer
        // whether it uses the argument or asks the client.
        client->devices[5].orientation = report.reported;
        Window().SetCameraOrientation(report.reported);
        EXPECT_EQ(Orientation()->currentText(), report.shown) << vesk::ToString(report.reported);
    }
    // Checked once after the table, so it covers all eight reports together.
    EXPECT_TRUE(client->orientationsSent.empty());
    EXPECT_TRUE(client->sent.empty());
}

// Each change the user makes is sent once, to the highest device (0 when none is known), and
// shows at once; choosing the item already shown is no change.
TEST_F(SettingsWindowTest, EveryChoiceOfTheUserIsSentOnce) {
    // Two devices, so that sending to the first one found and sending to the highest one give
    // different results: 4 against 9.
    client->devices[4].orientation = CameraOrientation::FixedNormal;
    client->devices[9].orientation = CameraOrientation::FixedNormal;
    // Brings the box to "Default", so the following Choose(1) is a change.
    Window().SetCameraOrientation(CameraOrientation::FixedNormal);

    Choose(1);
    EXPECT_EQ(client->orientationsSent, (Sent{{9, CameraOrientation::FixedInverted}}));
    // The item is already shown, so no second entry may appear; the full list compared after the
    // next choice would reveal one.
    Choose(1);
    Window().SetCameraOrientation(client->DeviceOrientation(9));  // the next update's report
    EXPECT_EQ(Orientation()->currentText(), "Reversed");
    Choose(0);  // changed the user's mind before the service has reported
    EXPECT_EQ(client->orientationsSent,
              (Sent{{9, CameraOrientation::FixedInverted}, {9, CameraOrientation::FixedNormal}}));

    // With no device known the change goes to device 0. The box stands at "Default" after the last
    // choice, so Choose(1) is again a change that has to be sent.
    client->devices.clear();
    client->orientationsSent.clear();
    Choose(1);
    EXPECT_EQ(client->orientationsSent, (Sent{{0, CameraOrientation::FixedInverted}}));
}

// The service decides: a change it refused is undone on screen by its next report.
TEST_F(SettingsWindowTest, RefusedOrientationIsUndoneByTheNextReport) {
    client->devices[2].orientation = CameraOrientation::FixedNormal;
    Window().SetCameraOrientation(CameraOrientation::FixedNormal);
    Choose(1);
    ASSERT_EQ(client->orientationsSent, (Sent{{2, CameraOrientation::FixedInverted}}));

    // The field already holds this value, since the test never applied the request to the device.
    // Writing it again shows the service's side of the story: the device stays as it was.
    client->devices[2].orientation = CameraOrientation::FixedNormal;  // refused
    Window().SetCameraOrientation(client->DeviceOrientation(2));
    EXPECT_EQ(Orientation()->currentText(), "Default");
    // Moving the box back is itself a change of index. It must not go out as a new request, so the
    // count stays at the one the user made.
    EXPECT_EQ(client->orientationsSent.size(), 1u);
}

// Until its owner says the service takes settings, the window offers none; disabled controls
// keep showing the last report.
TEST_F(SettingsWindowTest, SettingsTakeChoicesOnlyWhenEnabled) {
    // Built directly and not through Window(), which would enable the settings at once and hide
    // the state this test starts from.
    SettingsWindow fresh(client);
    fresh.EnsureContent();
    auto* box = fresh.findChild<QCheckBox*>();
    auto* combo = fresh.findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(combo->isEnabled());

    // The two arguments are told apart here: with true and false the check box can be used but the
    // orientation cannot, and only the second call, with both true, opens the orientation box as
    // well.
    fresh.EnableSettings(true, false);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(combo->isEnabled()) << "no camera to orient";
    fresh.EnableSettings(true, true);
    fresh.SetCameraOrientation(CameraOrientation::FixedInverted);
    // The test sets no image mode of its own, so the tick expected further down rests on what the
    // fake client answers by default.
    fresh.UpdateImagesMode();
    EXPECT_TRUE(combo->isEnabled());

    fresh.EnableSettings(false, false);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(combo->currentText(), "Reversed");
    // click() does nothing on a disabled button, so this shows that no send gets through while the
    // settings are closed.
    box->click();
    EXPECT_TRUE(client->allowImagesSent.empty());
}

// The signal belongs to the press. The count is read before and after the release to make sure the
// release does not add a second one, and a full second press must give a second signal.
TEST_F(SettingsWindowTest, OpenVisualizerSignalsOnPress) {
    QSignalSpy spy(&Window(), &SettingsWindow::OpenVisualiserSignal);
    QPushButton* button = Button("Open Visualizer");
    ASSERT_NE(button, nullptr);
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1) << "before the button is released";
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    PressAndRelease(button);
    EXPECT_EQ(spy.count(), 2);
}

// This is the state before the first UpdateVersionInfo(). The captions of the serial and firmware
// lines are worded differently from those in the next test, because the update writes the whole
// line anew, caption included.
TEST_F(SettingsWindowTest, AboutTabStartsWithBareCaptions) {
    EXPECT_EQ(Find<QLabel>("versionLabel")->text(), "<b>Software Version</b>:");
    EXPECT_EQ(Find<QLabel>("serialLabel")->text(), "<b>Corvane Camera Device S/N</b>:");
    EXPECT_EQ(Find<QLabel>("firmwareLabel")->text(), "<b>Firmware Revision</b>:");
    EXPECT_EQ(RenderedText(Find<QLabel>("versionLabel")), "Software Version:");
    QLabel* heading = LabelShowing("Hand Tracking");
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(heading->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(SettingsWindowTest, VersionLinesShowTheHighestDevice) {
    // The rows run in order against the same window, so each one starts from the texts left by the
    // row before. Moving or removing a row changes what the next one tests, above all for those
    // that change a single text. An empty version leaves its caption with nothing after it,
    // whereas a missing device reads as "Unknown".
    const struct {
        const char* what;
        std::string version;
        std::map<int, FakeControlClient::Device> devices;
        const char* versionLine;
        const char* serialLine;
        const char* firmwareLine;
    } table[] = {
        {"nothing known",
         "",
         {},
         "<b>Software Version</b>: ",
         "<b>Corvane Camera Device ID</b>: Unknown",
         "<b>Firmware Version</b>: Unknown"},
        {"devices 3 and 7",
         "2.4.1",
         {{3, {false, 0, "SKT40", CameraOrientation::FixedNormal, "SN-3", "fw-3"}},
          {7, {false, 0, "SKT40", CameraOrientation::FixedNormal, "SN-7", "fw-7"}}},
         "<b>Software Version</b>: 2.4.1",
         "<b>Corvane Camera Device ID</b>: SN-7",
         "<b>Firmware Version</b>: fw-7"},
        {"the same again",
         "2.4.1",
         {{7, {false, 0, "SKT40", CameraOrientation::FixedNormal, "SN-7", "fw-7"}}},
         "<b>Software Version</b>: 2.4.1",
         "<b>Corvane Camera Device ID</b>: SN-7",
         "<b>Firmware Version</b>: fw-7"},
        // Each text on its own, so a line is not left behind when only another one stays put.
        {"only the firmware changes",
         "2.4.1",
         {{7, {false, 0, "SKT40", CameraOrientation::FixedNormal, "SN-7", "fw-8"}}},
         "<b>Software Version</b>: 2.4.1",
         "<b>Corvane Camera Device ID</b>: SN-7",
         "<b>Firmware Version</b>: fw-8"},
        {"only the serial changes",
         "2.4.1",
         {{7, {false, 0, "SKT40", CameraOrientation::FixedNormal, "SN-9", "fw-8"}}},
         "<b>Software Version</b>: 2.4.1",
         "<b>Corvane Camera Device ID</b>: SN-9",
         "<b>Firmware Version</b>: fw-8"},
        {"only the version changes",
         "2.5.0",
         {{7, {false, 0, "SKT40", CameraOrientation::FixedNormal, "SN-9", "fw-8"}}},
         "<b>Software Version</b>: 2.5.0",
         "<b>Corvane Camera Device ID</b>: SN-9",
         "<b>Firmware Version</b>: fw-8"},
        {"nothing known again",
         "",
         {},
         "<b>Software Version</b>: ",
         "<b>Corvane Camera Device ID</b>: Unknown",
         "<b>Firmware Version</b>: Unknown"},
    };
    for (const auto& row : table) {
        client->serverVersion = row.version;
        // Replaces the whole map, so devices of the previous row are gone. In the second row 3 and
        // 7 are both present and the texts of 7 are expected.
        client->devices = row.devices;
        Window().UpdateVersionInfo();
        EXPECT_EQ(Find<QLabel>("versionLabel")->text(), row.versionLine) << row.what;
        EXPECT_EQ(Find<QLabel>("serialLabel")->text(), row.serialLine) << row.what;
        EXPECT_EQ(Find<QLabel>("firmwareLabel")->text(), row.firmwareLine) << row.what;
    }
}

// The version lines are rich text because of their bold captions, so whatever the service supplies
// has to be escaped before it is put in. The rendered text must show the angle brackets literally,
// and the label's source must not contain the tags.
TEST_F(SettingsWindowTest, ServiceTextsAreShownAsTextNeverAsMarkup) {
    client->serverVersion = "1.0 <b>beta</b> & co";
    client->devices[2] = {false, 0, "SKT40", CameraOrientation::FixedNormal, "<a href='x'>y</a>",
                          "<img src='file:///etc/passwd'>\xc3\xa9"};
    Window().UpdateVersionInfo();

    EXPECT_EQ(RenderedText(Find<QLabel>("versionLabel")), "Software Version: 1.0 <b>beta</b> & co");
    EXPECT_EQ(RenderedText(Find<QLabel>("serialLabel")),
              "Corvane Camera Device ID: <a href='x'>y</a>");
    // The last two bytes are one character in UTF-8, so the line also fails if the service's text
    // is converted with another encoding.
    EXPECT_EQ(RenderedText(Find<QLabel>("firmwareLabel")),
              QString::fromUtf8("Firmware Version: <img src='file:///etc/passwd'>\xc3\xa9"));
    EXPECT_FALSE(Find<QLabel>("serialLabel")->text().contains("<a "));
    EXPECT_FALSE(Find<QLabel>("firmwareLabel")->text().contains("<img"));
}

// Control characters are not drawn as boxes and the line stays one line; a bidi override in
// the service's text can neither show it reversed nor reach past it.
TEST_F(SettingsWindowTest, ServiceTextsShowNoControlCharacters) {
    // Traced through: the escape, bell and delete characters vanish, while the carriage return and
    // line feed together become one space, which gives "4.1]0;owned beta".
    client->serverVersion = "4.1\x1b]0;owned\x07\r\nbeta\x7f";
    // The strings are split after the escapes because a hex escape takes in every hex digit that
    // follows: the F of "FDP" or the 1 of "1.0" would become part of the byte before it. The
    // serial starts with a right-to-left override; the firmware text has an isolate pair around it
    // and then an embedding that is never closed.
    client->devices[2] = {false,
                          0,
                          "SKT40",
                          CameraOrientation::FixedNormal,
                          "\xE2\x80\xAE"
                          "FDP.exe",
                          "\xE2\x81\xA7"
                          "1.0\xE2\x81\xA9\xE2\x80\xAB"};
    Window().UpdateVersionInfo();

    EXPECT_EQ(RenderedText(Find<QLabel>("versionLabel")), "Software Version: 4.1]0;owned beta");
    EXPECT_EQ(RenderedText(Find<QLabel>("serialLabel")), "Corvane Camera Device ID: FDP.exe");
    EXPECT_EQ(RenderedText(Find<QLabel>("firmwareLabel")), "Firmware Version: 1.0");
}

TEST_F(SettingsWindowTest, AboutLinksNameTheirHostsAndOpenThemOverHttps) {
    const struct {
        QString prefix;
        QString host;
    } links[] = {
        {"Developers: ", DeveloperSiteHost},
        {"Resources: ", DocsSiteHost},
        {"Support: ", SupportSiteHost},
        {"", MainSiteHost},
    };
    // Tab 2 is brought to the front before showing, so its labels are visible and laid out when
    // their widths are used to aim the clicks.
    Find<QTabWidget>()->setCurrentIndex(2);
    ShowWindow();
    for (const auto& link : links) {
        // A new recorder for each link, so exactly one address is expected every time and none is
        // left over from the link before.
        UrlRecorder recorder;
        QLabel* label = LabelShowing(link.prefix + link.host);
        ASSERT_NE(label, nullptr) << link.host.toStdString();
        // The visible name and the target are made from the same host, so a link that reads as one
        // site and leads to another fails here.
        EXPECT_TRUE(label->text().contains("<a href='https://" + link.host + "'>" + link.host));
        EXPECT_TRUE(label->openExternalLinks());

        // Click the middle of the host name, which is centred after its prefix.
        const QFontMetrics metrics(label->font());
        const int prefixWidth = metrics.horizontalAdvance(link.prefix);
        const int totalWidth = metrics.horizontalAdvance(link.prefix + link.host);
        // For a label 400 wide, a prefix of 60 and a whole text of 200, the text starts at 100 and
        // the host at 160. The click lands at 100 + 60 + 70 = 230, in the middle of the host. A
        // click on the prefix would open nothing.
        const int left = (label->width() - totalWidth) / 2;
        const QPoint onHost(left + prefixWidth + (totalWidth - prefixWidth) / 2,
                            label->height() / 2);
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, onHost);
        ASSERT_EQ(recorder.urls.size(), 1) << link.host.toStdString();
        EXPECT_EQ(recorder.urls[0], QUrl("https://" + link.host));
    }
}

// Every web link of a tab is reached with Tab from the tab's first control, in the order
// shown, and opened with Enter (or the keypad's Enter) as a click would; assistive technology
// sees a link that it can follow.
TEST_F(SettingsWindowTest, KeyboardAndReadersReachAndOpenEveryLink) {
    const struct {
        int tab;
        std::vector<QString> shown;  // as the links read, in Tab order
        std::vector<QUrl> targets;
    } tabs[] = {
        {0, {"Find out more >"}, {QUrl(TrackingSoftwareDownloadUrl)}},
        {2,
         {"Developers: " + QString(DeveloperSiteHost), "Resources: " + QString(DocsSiteHost),
          "Support: " + QString(SupportSiteHost), QString(MainSiteHost)},
         {QUrl("https://" + QString(DeveloperSiteHost)), QUrl("https://" + QString(DocsSiteHost)),
          QUrl("https://" + QString(SupportSiteHost)), QUrl("https://" + QString(MainSiteHost))}},
    };
    ShowWindow();
    // Keyboard focus exists only in the active window; without this focusWidget() could be null
    // and the key presses would have no target.
    QApplication::setActiveWindow(&Window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
    for (const auto& tab : tabs) {
        Find<QTabWidget>()->setCurrentIndex(tab.tab);
        // Gives the walk a fixed starting point, whatever had the focus after the previous tab of
        // the table.
        Find<QTabBar>()->setFocus();
        for (std::size_t i = 0; i < tab.shown.size(); ++i) {
            SCOPED_TRACE(tab.shown[i].toStdString());
            QLabel* link = LabelShowing(tab.shown[i]);
            ASSERT_NE(link, nullptr);
            // After a link has been opened the focus is still on it, so the search for the next
            // one goes on from there. The limit of twelve presses makes an unreachable link fail
            // the test instead of looping for ever.
            for (int presses = 0; presses < 12 && QApplication::focusWidget() != link; ++presses) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            ASSERT_EQ(QApplication::focusWidget(), link) << "Tab never reached the link";

            // The keypad's Enter is a key of its own and arrives with the keypad modifier, so it
            // is sent that way and not just as a second Return.
            for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
                UrlRecorder recorder;
                QTest::keyClick(link, key,
                                key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
                ASSERT_EQ(recorder.urls.size(), 1) << "key " << key;
                EXPECT_EQ(recorder.urls[0], tab.targets[i]);
            }
            EXPECT_TRUE(Window().isVisible()) << "opening a link keeps the window";

            // Asks for what a screen reader would get: the role, the name and the state must
            // describe a link as a whole, not a piece of static text.
            QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(link);
            ASSERT_NE(reader, nullptr);
            EXPECT_EQ(reader->role(), QAccessible::Link);
            EXPECT_EQ(reader->text(QAccessible::Name), tab.shown[i]);
            EXPECT_TRUE(reader->state().focusable);
            QAccessibleActionInterface* actions = reader->actionInterface();
            ASSERT_NE(actions, nullptr);
            ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
            UrlRecorder recorder;
            // Pressing through the accessibility interface involves neither mouse nor key, so it
            // must lead to the same address by its own route.
            actions->doAction(QAccessibleActionInterface::pressAction());
            ASSERT_EQ(recorder.urls.size(), 1);
            EXPECT_EQ(recorder.urls[0], tab.targets[i]);
        }
    }
}

// A reader names the two mounting pictures apart, the correct one first as shown, and says
// which line each status value belongs to.
TEST_F(SettingsWindowTest, ReadersTellPicturesApartAndStatusValuesByTheirCaptions) {
    // Showing the Camera Feed tab makes it read its two pictures. Labels without an image are
    // skipped below, so with another tab in front there would be nothing to name.
    Find<QTabWidget>()->setCurrentIndex(1);
    ShowWindow();
    std::vector<QString> pictures;
    for (QLabel* label : Window().findChildren<QLabel*>()) {
        // The current tab has to contain the label, which leaves out the logo in the header.
        if (!label->pixmap(Qt::ReturnByValue).isNull() &&
            Find<QTabWidget>()->currentWidget()->isAncestorOf(label)) {
            pictures.push_back(
                QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name));
        }
    }
    EXPECT_EQ(pictures,
              (std::vector<QString>{"Camera mounted correctly", "Camera mounted incorrectly"}));

    Window().SetServiceStatus(StatusWidget::Tracking);
    Window().SetDeviceStatus(StatusWidget::KT40Connected);
    const std::pair<const char*, QString> lines[] = {{"trackingStatus", "Tracking Software Status"},
                                                     {"cameraStatus", "Camera Status"}};
    // The link between caption and value is followed from both ends: the value must name its
    // caption as its label, and the caption must point back to that same value.
    for (const auto& [line, caption] : lines) {
        SCOPED_TRACE(line);
        auto* widget = Find<StatusWidget>(line);
        QAccessibleInterface* value =
            QAccessible::queryAccessibleInterface(widget->findChild<QLabel*>("statusLabel"));
        const auto labelledBy = value->relations(QAccessible::Label);
        ASSERT_EQ(labelledBy.size(), 1);
        // Compared as standard strings so that a failure prints readable text.
        EXPECT_EQ(labelledBy[0].first->text(QAccessible::Name).toStdString(),
                  caption.toStdString());
        QAccessibleInterface* name =
            QAccessible::queryAccessibleInterface(widget->findChild<QLabel*>("nameLabel"));
        const auto labels = name->relations(QAccessible::Labelled);
        ASSERT_EQ(labels.size(), 1);
        // Qt hands out one interface per object while it exists, so comparing the pointers is
        // enough to show that both mean the same label.
        EXPECT_EQ(labels[0].first, value);
    }
}

TEST_F(SettingsWindowTest, TroubleshootingGuideOpensOnPress) {
    UrlRecorder recorder;
    QPushButton* button = Button("Troubleshooting Guide");
    ASSERT_NE(button, nullptr);
    // The guide must open at this point, before the release; the count after the release shows
    // that it is not opened twice.
    QTest::mousePress(button, Qt::LeftButton);
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0], QUrl(TroubleshootingGuideUrl));
    EXPECT_EQ(recorder.urls[0].scheme(), "https");
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(recorder.urls.size(), 1);
}

// Stands in for the machine's data directory.
class LogFolderWindow : public SettingsWindow {
public:
    LogFolderWindow(std::shared_ptr<vesk::ControlClient> client, std::string folder)
        : SettingsWindow(std::move(client)), folder_(std::move(folder)) {}

private:
    // An empty folder plays the machine on which the directory cannot be determined, which is
    // reported by an exception and not by an empty result. The tests use this to reach the error
    // path without touching the environment.
    std::string MachineLogDirectory() const override {
        if (folder_.empty()) {
            throw std::runtime_error("no machine-wide data directory");
        }
        return folder_;
    }
    std::string folder_;
};

TEST_F(SettingsWindowTest, ShowSoftwareLogOpensTheMachineLogFolder) {
    const testsupport::TempDir data;
    const QString folder = QString::fromStdString(data.Path().string()) + "/Corvane/Mirrim/Logs/";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Put in place before any helper is called, so Window() returns this one instead of building a
    // plain settings window.
    window = std::make_unique<LogFolderWindow>(client, folder.toStdString());
    // Needed here because Window() prepares only the windows it builds itself; without it there
    // would be no button to find.
    window->EnsureContent();
    UrlRecorder recorder;
    QPushButton* button = Button("Show Software Log");
    ASSERT_NE(button, nullptr);
    // EnableSettings() has not been called on this window: opening the log must not depend on the
    // service being connected.
    EXPECT_TRUE(button->isEnabled());
    PressAndRelease(button);
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(folder));
}

// On a machine where the service never ran the folder is missing: the log names it, and the
// desktop is not asked to open what is not there.
TEST_F(SettingsWindowTest, ShowSoftwareLogOfAMissingFolderWarnsAndOpensNothing) {
    const testsupport::TempDir data;
    // Only named, never created, so the temporary directory exists but the log folder in it does
    // not.
    const std::string folder = data.Path().string() + "/Corvane/Mirrim/Logs/";
    window = std::make_unique<LogFolderWindow>(client, folder);
    window->EnsureContent();
    UrlRecorder recorder;
    // Set up before the press, so the text read afterwards is what the press added to the log.
    const testsupport::LogTail log;
    PressAndRelease(Button("Show Software Log"));
    EXPECT_TRUE(recorder.urls.empty());

    const std::string text = log.NewText();
    // Asserted first, because the entry with its level and slot name is the ground for looking at
    // the message itself.
    ASSERT_NE(text.find("[warning] SettingsWindow::ShowLogSlot()#"), std::string::npos) << text;
    EXPECT_NE(text.find(":  The software log folder " + folder + " does not exist"),
              std::string::npos)
        << text;
}

// Uses the window's own lookup of the data directory instead of the test subclass, so the path
// from the environment variable to the opened folder is covered as well.
TEST_F(SettingsWindowTest, ShowSoftwareLogUsesProgramData) {
    const testsupport::TempDir data;
    const QString folder = QString::fromStdString(data.Path().string()) + "/Corvane/Mirrim/Logs";
    UrlRecorder recorder;
    {
        // The variable holds for this block alone. Button() builds the window in here too, so
        // construction and press both see it, whichever of them reads the variable.
        const testsupport::ScopedEnvironment programdata("programdata", data.Path().string());
        ASSERT_TRUE(QDir().mkpath(folder));
        PressAndRelease(Button("Show Software Log"));
    }
    ASSERT_EQ(recorder.urls.size(), 1);
    // Both sides are cleaned, so a trailing slash or another spelling of the same path makes no
    // difference.
    EXPECT_EQ(QDir::cleanPath(recorder.urls[0].toLocalFile()), QDir::cleanPath(folder));
}

TEST_F(SettingsWindowTest, ShowSoftwareLogWithoutAFolderOpensNothingAndLogsTheError) {
    // The empty folder makes the lookup throw. The slot has to catch that and log it, as an
    // exception must not travel out of a slot into Qt's event handling.
    window = std::make_unique<LogFolderWindow>(client, "");
    window->EnsureContent();
    UrlRecorder recorder;
    const testsupport::LogTail log;
    PressAndRelease(Button("Show Software Log"));
    EXPECT_TRUE(recorder.urls.empty());

    const std::string text = log.NewText();
    // The level, the slot and the reason are looked for one by one, so the test does not depend on
    // how the log line is put together.
    for (const char* part : {"[error]", "ShowLogSlot", "no machine-wide data directory"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
}

TEST_F(SettingsWindowTest, OkHidesAndShowingAgainKeepsEverything) {
    client->serverVersion = "3.1";
    // The tab and the version are set before the first show, and both must still be there after OK
    // and a second show: the window is hidden, not rebuilt.
    Find<QTabWidget>()->setCurrentIndex(2);
    Window().UpdateVersionInfo();
    ShowWindow();

    QPushButton* ok = Find<QDialogButtonBox>()->button(QDialogButtonBox::Ok);
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(Window().isVisible());

    ShowWindow();
    EXPECT_EQ(Find<QTabWidget>()->currentIndex(), 2);
    EXPECT_EQ(Find<QLabel>("versionLabel")->text(), "<b>Software Version</b>: 3.1");
}

TEST_F(SettingsWindowTest, CloseKeySequenceAndWindowCloseHide) {
    // The close shortcut differs between platforms, so it is asked for instead of written down;
    // the list must have an entry, as its first one is used.
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::Close);
    ASSERT_FALSE(bindings.isEmpty());
    ShowWindow();

    QTest::keyClick(&Window(), Qt::Key_A);
    EXPECT_TRUE(Window().isVisible()) << "other keys do nothing";

    // The key and its modifiers are packed in one number and are separated with the mask. For
    // Ctrl+W, 0x04000057 gives the key 0x57 and the Control modifier 0x04000000.
    const int combined = bindings.first()[0];
    QTest::keyClick(&Window(), static_cast<Qt::Key>(combined & ~Qt::KeyboardModifierMask),
                    Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
    EXPECT_FALSE(Window().isVisible());

    ShowWindow();
    // Closing through the window system must only hide the window; the object has to survive,
    // since it is shown again right after.
    EXPECT_TRUE(Window().close());
    EXPECT_FALSE(Window().isVisible());
    ShowWindow();
    EXPECT_TRUE(Window().isVisible()) << "a closed window can be shown again";
}

// The window has no title bar: Escape must close it from wherever the keyboard is.
TEST_F(SettingsWindowTest, EscapeHidesTheWindowFromAnyFocusedControl) {
    ShowWindow();
    const std::vector<QWidget*> focused{&Window(), Find<QCheckBox>(), Find<QTabBar>(),
                                        Find<QDialogButtonBox>()->button(QDialogButtonBox::Ok)};
    // Each Escape hides the window, so it is shown again before the next control gets its turn.
    for (QWidget* widget : focused) {
        ShowWindow();
        QTest::keyClick(widget, Qt::Key_Escape);
        EXPECT_FALSE(Window().isVisible()) << widget->metaObject()->className();
    }
    ShowWindow();
    // The orientation box is on another tab and cannot be seen from General, so it is tried
    // separately after bringing its tab to the front.
    Find<QTabWidget>()->setCurrentIndex(1);
    QTest::keyClick(Find<QComboBox>(), Qt::Key_Escape);
    EXPECT_FALSE(Window().isVisible()) << "from the orientation box";
}

TEST_F(SettingsWindowTest, ShowingAndScreenChangesShrinkTheWindow) {
    // Far larger than the content needs, so it is clear that showing does the shrinking.
    Window().resize(1500, 1400);
    ShowWindow();
    const QSize smallest = Window().size();
    EXPECT_LT(smallest.width(), 1500);
    EXPECT_LT(smallest.height(), 1400);
    EXPECT_EQ(smallest, Window().minimumSize());

    Window().resize(1500, 1400);
    // Emitting the signal by hand plays a move to another screen, so the test works with a single
    // screen.
    emit Window().windowHandle()->screenChanged(QGuiApplication::primaryScreen());
    EXPECT_EQ(Window().size(), smallest);
}

TEST_F(SettingsWindowTest, DraggingByTheTitleMovesTheWindowWithoutGrowingIt) {
    ShowWindow();
    Window().move(100, 80);
    const QSize smallest = Window().size();
    // Enlarged first, so the drag has something to undo: the window must come out at its smallest
    // size and not keep or add to the extra.
    Window().resize(smallest + QSize(200, 100));
    // Read back and not assumed to be (100, 80), because the window system may place the window
    // elsewhere.
    const QPoint start = Window().pos();

    QLabel* title = Find<QLabel>("titleLabel");
    const QPoint grip(12, 8);
    const QPoint gripGlobal = title->mapToGlobal(grip);
    // Built by hand, since the drag depends on the global position as well as on the one within
    // the title. sendEvent() delivers it at once, so the window has dealt with it before the next
    // line.
    QMouseEvent press(QEvent::MouseButtonPress, grip, gripGlobal, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(title, &press);

    const QPoint delta(57, 33);
    // A move event has no button of its own, but the left one is listed as held; that is what
    // makes it a drag. Both positions shift by the same (57, 33), and so must the window.
    QMouseEvent drag(QEvent::MouseMove, grip + delta, gripGlobal + delta, Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title, &drag);
    EXPECT_EQ(Window().pos(), start + delta);
    EXPECT_EQ(Window().size(), smallest);
}

TEST_F(SettingsWindowTest, StatusSlotsReachThePanelAlsoQueued) {
    Window().SetServiceStatus(StatusWidget::Tracking);
    Window().SetDeviceStatus(StatusWidget::KT40Connected);
    EXPECT_EQ(StatusText("trackingStatus"), "Tracking");
    EXPECT_EQ(StatusText("cameraStatus"), "Stereo KT40 connected");

    // Queued calls need both types registered under the names the slots declare.
    ASSERT_TRUE(QMetaObject::invokeMethod(&Window(), "SetServiceStatus", Qt::QueuedConnection,
                                          Q_ARG(StatusWidget::Status, StatusWidget::Paused)));
    ASSERT_TRUE(QMetaObject::invokeMethod(
        &Window(), "SetCameraOrientation", Qt::QueuedConnection,
        Q_ARG(vesk::CameraOrientation, CameraOrientation::FixedInverted)));
    // Queued calls wait in the event queue until it is processed; before this line the window
    // still shows the values of the direct calls.
    QCoreApplication::processEvents();
    EXPECT_EQ(StatusText("trackingStatus"), "Paused");
    EXPECT_EQ(Orientation()->currentText(), "Reversed");
}

TEST_F(SettingsWindowTest, AfterReleasingTheClientEverySlotLeavesItAlone) {
    client->allowImages = true;
    client->serverVersion = "9.9";
    ShowWindow();
    Window().ReleaseClient();
    // The one reference left is the fixture's.
    EXPECT_EQ(client.use_count(), 1) << "the window holds no reference any more";
    // Taken after the release, so any later rise means that a slot still reads from the client.
    const int reads = client->readerCalls;

    Window().UpdateImagesMode();
    Window().UpdateVersionInfo();
    // The controls themselves may still move; what counts is that neither the click nor the choice
    // reaches the client.
    ClickCheckBox(Find<QCheckBox>());
    Choose(1);
    Window().SetCameraOrientation(CameraOrientation::FixedNormal);
    Window().SetCameraOrientation(CameraOrientation::Automatic);
    Window().SetServiceStatus(StatusWidget::Good);

    EXPECT_EQ(client->readerCalls, reads);
    EXPECT_TRUE(client->allowImagesSent.empty());
    EXPECT_TRUE(client->orientationsSent.empty());
    // Still the caption of a fresh window: the update did nothing, so the client's "9.9" does not
    // appear.
    EXPECT_EQ(Find<QLabel>("versionLabel")->text(), "<b>Software Version</b>:");
    EXPECT_EQ(StatusText("trackingStatus"), "Connected") << "status lines need no client";
}

// The tab style fixes each tab's width at 5em of the line height of the application font at the
// tabs' 10pt; a title drawn wider than that was cut off at both ends.
TEST(SettingsWindowTabs, EveryTitleFitsItsTabEvenInAWideFont) {
    // The font belongs to the whole application, so it is put back at the end for the tests that
    // follow.
    const QFont original = QApplication::font();
    // 100 percent is the normal spacing; 140 makes each title wider while the line height, and
    // with it the room in a tab, is not meant to grow.
    for (const double spacing : {100.0, 140.0}) {
        QFont wide = original;
        wide.setLetterSpacing(QFont::PercentageSpacing, spacing);
        QApplication::setFont(wide);
        // Created after the font is set, so its style is worked out with the wide font from the
        // start.
        SettingsWindow window(std::make_shared<FakeControlClient>());
        window.EnsureContent();
        QTabBar* bar = window.findChild<QTabBar*>();
        ASSERT_NE(bar, nullptr);
        QFont emFont = QApplication::font();
        emFont.setPointSizeF(10);
        // With a line height of 16 pixels, for example, a tab offers 5 * 16 = 80 pixels, and no
        // title may be drawn wider than that.
        const int room = 5 * QFontMetrics(emFont, bar).height();
        QFont drawn = bar->font();
        drawn.setPointSizeF(10);
        for (int tab = 0; tab < bar->count(); ++tab) {
            EXPECT_LE(QFontMetrics(drawn, bar).horizontalAdvance(bar->tabText(tab)), room)
                << bar->tabText(tab).toStdString() << " at letter spacing " << spacing << "%";
        }
        EXPECT_EQ(drawn.pointSizeF(), 10) << "the tab font keeps its size";
    }
    QApplication::setFont(original);
}

#if defined(__linux__)
// The shared libraries mapped into this process whose paths contain `part`.
std::vector<std::string> MappedLibraries(const std::string& part) {
    // Each line of this file describes one mapped region and ends with the file's path, if it has
    // one. A library takes up several regions; the set reduces them to one entry and also sorts
    // the result.
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t path = line.find('/');
        // Searching from the first slash on keeps the address and permission columns out of the
        // comparison and skips regions that have no file.
        if (path != std::string::npos && line.find(part, path) != std::string::npos) {
            found.insert(line.substr(path));
        }
    }
    return {found.begin(), found.end()};
}

// Every image the windows load themselves is one of our PNGs. Letting Qt guess a file's format
// makes it load every image-format plugin (and the SVG module with one of them) to ask each;
// that cost the idle panel megabytes of memory. (The Camera Feed tab's drop-down arrow comes
// from a style sheet, which Qt loads its own way once that tab is painted: not checked here.)
// Run in a fresh process, as anything else in this binary may have loaded the plugins.
TEST(SettingsWindowDeathTest, BuildingAndShowingTheWindowsLoadsNoImagePlugin) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The statement runs in a child process whose exit code is the verdict: 0 if no plugin was
    // loaded, 1 if some were, and 2 if the window was never exposed. It leaves through _Exit(),
    // which runs no destructors and need not flush streams, so the names of the libraries are
    // flushed explicitly.
    EXPECT_EXIT(
        {
            SystemNotifications tray(nullptr);
            tray.SetTrayState(CodeOf(TrayImage::Connected), QStringLiteral("connected"));
            tray.SetTrayState(CodeOf(TrayImage::Paused), QStringLiteral("paused"));
            SettingsWindow window(std::make_shared<FakeControlClient>());
            window.show();
            if (!QTest::qWaitForWindowExposed(&window)) {
                std::_Exit(2);
            }
            for (int tab : {0, 2}) {
                window.findChild<QTabWidget*>()->setCurrentIndex(tab);
                // Rendering the window makes it paint the current tab, so an image that is only
                // loaded when drawn is loaded before the libraries are listed.
                window.grab();
            }
            std::vector<std::string> loaded = MappedLibraries("imageformats/");
            for (const std::string& library : MappedLibraries("libQt5Svg")) {
                // The SVG module is a library of its own outside the plugin directory, so it is
                // searched for separately and added to the same list.
                loaded.push_back(library);
            }
            for (const std::string& library : loaded) {
                std::fprintf(stderr, "loaded %s\n", library.c_str());
            }
            std::fflush(stderr);
            std::_Exit(loaded.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace

namespace {

// What a user can see of a settings window, as text, for comparing two windows.
std::vector<std::string> Visible(SettingsWindow& window) {
    // The order is fixed and the caller uses it by index: 0 and 1 are the status lines, 2 to 4 the
    // version, serial and firmware lines, 5 the image setting, 6 the orientation and 7 the window
    // size. New entries belong at the end.
    std::vector<std::string> seen;
    const auto add = [&](const std::string& what, const QString& value) {
        seen.push_back(what + ": " + value.toStdString());
    };
    for (const char* line : {"trackingStatus", "cameraStatus"}) {
        auto* status = window.findChild<StatusWidget*>(QString::fromLatin1(line));
        auto* label = status ? status->findChild<QLabel*>(QStringLiteral("statusLabel")) : nullptr;
        // The style sheet is included, so two windows that show the same words in a different look
        // are not taken as equal. A missing widget gives "none" instead of a crash.
        add(line, label ? label->text() + " | " + label->styleSheet() : QStringLiteral("none"));
    }
    for (const char* name : {"versionLabel", "serialLabel", "firmwareLabel"}) {
        auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
        add(name, label ? label->text() : QStringLiteral("none"));
    }
    auto* box = window.findChild<QCheckBox*>();
    // Both flags are written as 1 or 0, first whether the box is ticked and then whether it is
    // enabled: "1 1" is ticked and usable.
    add("allow images",
        box ? QStringLiteral("%1 %2").arg(box->isChecked()).arg(box->isEnabled())
            : QStringLiteral("none"));
    auto* combo = window.findChild<QComboBox*>();
    add("orientation", combo ? combo->currentText() + QStringLiteral(" %1").arg(combo->isEnabled())
                             : QStringLiteral("none"));
    add("size", QStringLiteral("%1x%2").arg(window.width()).arg(window.height()));
    return seen;
}

// The camera pictures and the About logo are most of the window's memory; a tab's pictures are
// read when it is first shown. The window must not look or measure any different for it: each
// label already has its picture's size, so showing the tabs changes no size.
TEST_F(SettingsWindowTest, TabPicturesAreReadWhenTheirTabIsFirstShownWithoutChangingAnySize) {
    ShowWindow();
    const QSize first = Window().size();
    std::vector<QLabel*> pictures;
    for (QLabel* label : Window().findChildren<QLabel*>()) {
        // The labels are still empty here, so they are found by the minimum size kept free for
        // their pictures. The header's logo, at 60, stays below the limit.
        if (label->minimumWidth() >= 320) {
            pictures.push_back(label);
        }
    }
    ASSERT_EQ(pictures.size(), 3u) << "two camera pictures and the About logo";
    std::vector<QSize> hints;
    for (QLabel* label : pictures) {
        EXPECT_TRUE(label->pixmap(Qt::ReturnByValue).isNull()) << "read before its tab was shown";
        // Kept to compare with the hint after the picture has arrived; if the two differed, the
        // layout would jump when a tab is first opened.
        hints.push_back(label->sizeHint());
    }

    auto* tabs = Find<QTabWidget>();
    tabs->setCurrentIndex(1);
    // Counts the labels that have an image by now. Two of three means that the About logo is still
    // waiting for its own tab.
    int read = 0;
    for (QLabel* label : pictures) {
        read += label->pixmap(Qt::ReturnByValue).isNull() ? 0 : 1;
    }
    EXPECT_EQ(read, 2) << "the Camera Feed tab shows its two pictures";
    tabs->setCurrentIndex(2);
    tabs->setCurrentIndex(0);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const QPixmap pixmap = pictures[i]->pixmap(Qt::ReturnByValue);
        ASSERT_FALSE(pixmap.isNull());
        // The space reserved beforehand must be exactly the picture's size, or the window would
        // have been measured wrongly on its first show.
        EXPECT_EQ(pictures[i]->minimumSize(), pixmap.size());
        EXPECT_EQ(pictures[i]->sizeHint(), hints[i]);
    }
    // Showing shrinks the window to its content anew, this time with all pictures present, so any
    // change in a label's needs would appear in the size.
    Window().hide();
    ShowWindow();
    EXPECT_EQ(Window().size(), first);
}

// A quiet start never shows the settings window, so it builds its widgets only for the first
// show. Everything the main window told it while it had none must show as it would have in a
// window built at once, and neither window may ask the service for anything on its own.
TEST(SettingsWindowContent, BuiltAtTheFirstShowShowsWhatItWasToldBefore) {
    // Makes a separate but equally filled client for each window, so what one window asks for
    // cannot be mixed up with the other's calls.
    const auto client = [] {
        auto fake = std::make_shared<FakeControlClient>();
        fake->allowImages = true;
        fake->serverVersion = "4.1 <beta>";
        fake->devices[3] = FakeControlClient::Device(
            false, 1, "SKT40", vesk::CameraOrientation::FixedInverted, "SN-7", "fw 9");
        return fake;
    };
    const auto lazyClient = client();
    const auto eagerClient = client();
    SettingsWindow lazy(lazyClient);
    SettingsWindow eager(eagerClient);
    eager.EnsureContent();
    EXPECT_TRUE(lazy.findChildren<QWidget*>().isEmpty()) << "built before it was needed";

    // Both windows are told the same in the same order. Two service states follow each other
    // because the later one has to win, also in a window that has no widgets yet.
    for (SettingsWindow* window : {&lazy, &eager}) {
        window->SetServiceStatus(StatusWidget::Stopped);
        window->SetServiceStatus(StatusWidget::Tracking);
        window->SetDeviceStatus(StatusWidget::KT40Connected);
        window->SetCameraOrientation(vesk::CameraOrientation::FixedInverted);
        // The camera argument is false, so the orientation must appear as reported and yet be
        // disabled: "Reversed 0" below.
        window->EnableSettings(true, false);
        window->UpdateImagesMode();
        window->UpdateVersionInfo();
    }
    for (SettingsWindow* window : {&lazy, &eager}) {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    const std::vector<std::string> seen = Visible(lazy);
    EXPECT_EQ(seen, Visible(eager));
    // The updates did arrive, rather than both windows showing their first state.
    EXPECT_EQ(seen[0].rfind("trackingStatus: Tracking |", 0), 0u) << seen[0];
    // The service's angle brackets are stored escaped, so text received before the widgets existed
    // is treated just like text that comes later.
    EXPECT_EQ(seen[2], "versionLabel: <b>Software Version</b>: 4.1 &lt;beta&gt;");
    EXPECT_EQ(seen[5], "allow images: 1 1");
    EXPECT_EQ(seen[6], "orientation: Reversed 0");
    EXPECT_TRUE(lazyClient->orientationsSent.empty());
    EXPECT_TRUE(lazyClient->allowImagesSent.empty());
    // Whatever building and updating sends, a late build must not add to it or leave anything out.
    EXPECT_EQ(lazyClient->sent, eagerClient->sent);
}

}  // namespace

#if defined(Q_OS_LINUX)
namespace {

// The kernel keeps one directory per thread here, so the number of entries is the number of
// threads. The two dot entries have to be left out or the count would be two too high.
int ThreadsOfThisProcess() {
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

// Qt converts larger images on its global thread pool, whose threads then stay in the process
// for 30 s. Neither the tray icon nor the settings window, built and shown, may start any.
// In a process of its own, so no earlier test's threads are there to be reused.
TEST(BundleImages, ShowingTheTrayAndTheSettingsWindowStartsNoThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child counts its threads before the tray exists and again once the window is exposed,
    // and succeeds only if the window appeared and both counts agree. A count alone would also
    // pass if nothing had been shown. The numbers go to the error stream, which the parent checks
    // for the words "threads before".
    EXPECT_EXIT(
        {
            const int before = ThreadsOfThisProcess();
            SystemNotifications tray(nullptr);
            for (const TrayImage image :
                 {TrayImage::Connected, TrayImage::NotConnected, TrayImage::Paused}) {
                tray.SetTrayState(CodeOf(image), QStringLiteral("tip"));
            }
            SettingsWindow window(std::make_shared<FakeControlClient>());
            window.show();
            const bool exposed = QTest::qWaitForWindowExposed(&window);
            const int after = ThreadsOfThisProcess();
            std::fprintf(stderr, "threads before %d, after %d\n", before, after);
            std::_Exit(exposed && after == before ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "threads before");
}

}  // namespace
#endif
