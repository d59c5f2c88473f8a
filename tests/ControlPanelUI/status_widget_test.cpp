/*
 * Checks a widget that shows a name beside a coloured status, and a panel that stacks two such
 * widgets, one for the camera and one for tracking. The tests drive them through their public
 * setters and Qt properties, then read the outcome back from the child labels, which are found by
 * object name. They start with a single widget, then count style events on its status label, and
 * end with the panel's form, texts and geometry. Widgets are created throughout, so a QApplication
 * must exist before the tests run.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMetaType>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

#include "ControlPanel/ControlPanelUI/DeviceStatusPanel.h"
#include "ControlPanel/ControlPanelUI/StatusWidget.h"
#include "ControlPanel/ControlPanelUI/Styles.h"

namespace {

// Finds the label by its object name, so renaming it in the widget breaks these tests. The search
// goes down through all descendants and gives null when nothing matches; pass one status widget,
// not the panel, because the panel holds a label of this name for each of its lines.
QLabel* NameLabel(const QWidget* widget) {
    return widget->findChild<QLabel*>(QStringLiteral("nameLabel"));
}
QLabel* StatusLabel(const QWidget* widget) {
    return widget->findChild<QLabel*>(QStringLiteral("statusLabel"));
}

// A snapshot of one moment: the strings are copies, so a later setStatus on the same widget does
// not alter them.
struct Shown {
    QString text;
    QString style;
    QString statusTip;
};

// Changes the widget as well as reading it: the given status stays current after the call, so the
// order of calls in a test matters.
Shown ShownBy(StatusWidget& widget, StatusWidget::Status status) {
    widget.setStatus(status);
    return {StatusLabel(&widget)->text(), StatusLabel(&widget)->styleSheet(), widget.statusTip()};
}

// The suffix " Status" belongs to the name label alone. With the text "Camera" the label reads
// "Camera Status" while the text property still gives "Camera", and an empty text leaves the label
// empty, without the suffix.
TEST(StatusWidget, FreshWidgetShowsGoodBesideAnEmptyName) {
    StatusWidget widget(nullptr);
    // ASSERT ends the test here on a missing label; with EXPECT the lines below would go on to
    // dereference null.
    ASSERT_NE(NameLabel(&widget), nullptr);
    ASSERT_NE(StatusLabel(&widget), nullptr);
    EXPECT_EQ(StatusLabel(&widget)->text(), "GOOD");
    EXPECT_EQ(StatusLabel(&widget)->styleSheet(), GreenStatusLabelStyle);
    EXPECT_TRUE(StatusLabel(&widget)->autoFillBackground());
    EXPECT_EQ(NameLabel(&widget)->text(), "");
    EXPECT_EQ(widget.text(), "");

    widget.setText(QStringLiteral("Camera"));
    EXPECT_EQ(NameLabel(&widget)->text(), "Camera Status");
    EXPECT_EQ(widget.property("text").toString(), "Camera");
    EXPECT_EQ(NameLabel(&widget)->styleSheet(), NameLabelStyle);
}

TEST(StatusWidget, EveryStatusStartsWithItsTextAndColour) {
    const struct {
        StatusWidget::Status status;
        const char* text;
        // Refers to the style constant itself, so the expectation follows when a sheet is edited
        // and no colour is spelled out here.
        const QString& style;
    } table[] = {
        {StatusWidget::Good, "GOOD", GreenStatusLabelStyle},
        {StatusWidget::Bad, "BAD", RedStatusLabelStyle},
        {StatusWidget::Unknown, "N/A", GreyStatusLabelStyle},
        {StatusWidget::KT40Connected, "Stereo KT40 connected", GreenStatusLabelStyle},
        {StatusWidget::VMCConnected, "Vesk Motion Controller connected", GreenStatusLabelStyle},
        {StatusWidget::TivConnected, "Tiv connected", GreenStatusLabelStyle},
        {StatusWidget::FirmwareUpdateRequired, "Firmware update required", RedStatusLabelStyle},
        {StatusWidget::Disconnected, "Disconnected", RedStatusLabelStyle},
        {StatusWidget::Idle, "Idle", GreenStatusLabelStyle},
        {StatusWidget::Tracking, "Tracking", GreenStatusLabelStyle},
        {StatusWidget::Paused, "Paused", GreyStatusLabelStyle},
        {StatusWidget::Stopped, "Stopped", RedStatusLabelStyle},
    };
    // One widget walks through all rows, so each row also proves that the text and sheet of the
    // row before were replaced.
    StatusWidget widget(nullptr);
    for (const auto& row : table) {
        const Shown shown = ShownBy(widget, row.status);
        EXPECT_EQ(shown.text, row.text) << row.status;
        EXPECT_EQ(shown.style, row.style) << row.status;
        EXPECT_EQ(shown.statusTip, "") << row.status;
    }
}

// An empty string means different things by position. For Good it is a real value, so the second
// row shows an empty label; for Bad and Unknown it means "keep the present text", so the same row
// still shows "BAD" and "N/A".
TEST(StatusWidget, ThreeTextFormReplacesGoodAlwaysAndTheOthersOnlyWhenGiven) {
    const struct {
        const char* good;
        const char* bad;
        const char* unknown;
        const char* wantGood;
        const char* wantBad;
        const char* wantUnknown;
    } table[] = {
        {"Fine", "", "", "Fine", "BAD", "N/A"},
        {"", "", "", "", "BAD", "N/A"},
        {"Connected", "Disconnected", "", "Connected", "Disconnected", "N/A"},
        {"On", "Off", "Maybe", "On", "Off", "Maybe"},
    };
    for (const auto& row : table) {
        // A new widget for each row, because replaced texts stay in its entries and could stand in
        // for a default that another row expects.
        StatusWidget widget(nullptr);
        widget.setStatusText(QString::fromUtf8(row.good), QString::fromUtf8(row.bad),
                             QString::fromUtf8(row.unknown));
        // Must be read before the ShownBy calls below. A new widget has Good as its current
        // status, so the new text has to appear without any setStatus.
        EXPECT_EQ(StatusLabel(&widget)->text(), row.wantGood) << "current entry re-applied";
        EXPECT_EQ(ShownBy(widget, StatusWidget::Bad).text, row.wantBad);
        EXPECT_EQ(ShownBy(widget, StatusWidget::Unknown).text, row.wantUnknown);
        EXPECT_EQ(ShownBy(widget, StatusWidget::Good).text, row.wantGood);
    }

    StatusWidget oneArgument(nullptr);
    oneArgument.setStatusText(QStringLiteral("Fine"));
    EXPECT_EQ(ShownBy(oneArgument, StatusWidget::Bad).text, "BAD");
    EXPECT_EQ(ShownBy(oneArgument, StatusWidget::Unknown).text, "N/A");
}

TEST(StatusWidget, EditsOfOtherEntriesShowWhenTheyBecomeCurrent) {
    StatusWidget widget(nullptr);
    // Tracking is current while Paused is edited, so the label must keep Tracking's text and sheet
    // until Paused is selected.
    widget.setStatus(StatusWidget::Tracking);
    widget.setStatusStyle(StatusWidget::Paused, QStringLiteral("QLabel { color: blue; }"));
    widget.setStatusText(StatusWidget::Paused, QStringLiteral("On hold"));
    EXPECT_EQ(StatusLabel(&widget)->styleSheet(), GreenStatusLabelStyle);
    EXPECT_EQ(StatusLabel(&widget)->text(), "Tracking");

    widget.setStatus(StatusWidget::Paused);
    EXPECT_EQ(StatusLabel(&widget)->styleSheet(), "QLabel { color: blue; }");
    EXPECT_EQ(StatusLabel(&widget)->text(), "On hold");

    // An edit of the current entry shows at once.
    widget.setStatusText(StatusWidget::Paused, QStringLiteral("Held"));
    EXPECT_EQ(StatusLabel(&widget)->text(), "Held");
}

TEST(StatusWidget, StatusTipFollowsTheCurrentEntry) {
    StatusWidget widget(nullptr);
    widget.setStatusTooltip(StatusWidget::Bad, QStringLiteral("Service down"));
    EXPECT_EQ(widget.statusTip(), "") << "Good is current and has no tip";
    widget.setStatus(StatusWidget::Bad);
    EXPECT_EQ(widget.statusTip(), "Service down");
    EXPECT_EQ(widget.toolTip(), "") << "a status-bar tip, not a tool tip";
    // Good has no tip, so going back to it must clear the widget's tip and not leave "Service
    // down" standing.
    widget.setStatus(StatusWidget::Good);
    EXPECT_EQ(widget.statusTip(), "");
}

TEST(StatusWidget, EachWidgetHasItsOwnEntries) {
    StatusWidget first(nullptr);
    StatusWidget second(nullptr);
    first.setStatusText(StatusWidget::Good, QStringLiteral("Mine"));
    first.setStatusStyle(StatusWidget::Bad, QStringLiteral("QLabel{}"));
    EXPECT_EQ(StatusLabel(&first)->text(), "Mine");
    EXPECT_EQ(StatusLabel(&second)->text(), "GOOD");
    // Making Bad current reads the second widget's entry afresh, so a sheet stored in a table
    // shared by both widgets would come to light here.
    EXPECT_EQ(ShownBy(second, StatusWidget::Bad).style, RedStatusLabelStyle);
}

TEST(StatusWidget, ValuesOutsideTheTableAreIgnored) {
    StatusWidget widget(nullptr);
    // Stopped differs from the initial Good in both text and sheet, so a fall back to the starting
    // state would be noticed as well.
    widget.setStatus(StatusWidget::Stopped);
    // Twelve statuses numbered from 0 end at 11, which makes 12 the first value past them. Adding
    // a status means raising this number.
    const auto outside = static_cast<StatusWidget::Status>(12);
    widget.setStatus(outside);
    widget.setStatusText(outside, QStringLiteral("x"));
    widget.setStatusStyle(outside, QStringLiteral("x"));
    widget.setStatusTooltip(outside, QStringLiteral("x"));
    EXPECT_EQ(StatusLabel(&widget)->text(), "Stopped");
    EXPECT_EQ(StatusLabel(&widget)->styleSheet(), RedStatusLabelStyle);
    EXPECT_EQ(widget.statusTip(), "");
}

TEST(StatusWidget, IndentAndStatusWidthAreProperties) {
    StatusWidget widget(nullptr);
    // setProperty returns true only for a property declared in the class. An undeclared name would
    // be stored as a dynamic property and return false, so the result proves that the property is
    // declared.
    EXPECT_TRUE(widget.setProperty("indent", 20));
    EXPECT_EQ(StatusLabel(&widget)->indent(), 20);
    EXPECT_EQ(widget.property("indent").toInt(), 20);

    EXPECT_TRUE(widget.setProperty("statusWidth", 150));
    EXPECT_EQ(StatusLabel(&widget)->width(), 150);
    EXPECT_EQ(widget.property("statusWidth").toInt(), 150);
    // Equal minimum and maximum make the width fixed, so a layout can neither stretch nor shrink
    // the label.
    EXPECT_EQ(StatusLabel(&widget)->minimumWidth(), 150);
    EXPECT_EQ(StatusLabel(&widget)->maximumWidth(), 150);
}

TEST(StatusWidget, StatusTravelsThroughQueuedCallsByItsRegisteredName) {
    StatusWidget widget(nullptr);
    // A queued call copies its arguments into an event and looks the type up by name, so the enum
    // has to be registered under exactly this qualified name.
    EXPECT_NE(QMetaType::type("StatusWidget::Status"), QMetaType::UnknownType);
    ASSERT_TRUE(QMetaObject::invokeMethod(&widget, "setStatus", Qt::QueuedConnection,
                                          Q_ARG(StatusWidget::Status, StatusWidget::Tracking)));
    EXPECT_EQ(StatusLabel(&widget)->text(), "GOOD") << "not delivered before the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(StatusLabel(&widget)->text(), "Tracking");
}

// Counts the re-styles of the status label: the main window sends the same status every
// second, and each needless re-style re-polishes and repaints the label.
class StatusLabelRestyles : public ::testing::Test, public QObject {
protected:
    void SetUp() override {
        widget.show();  // only a polished widget is re-polished by a new sheet
        // Installed after show(), so that events sent to the label while it is first shown are not
        // counted.
        StatusLabel(&widget)->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::StyleChange) {
            ++restyles;
        }
        // Returning false passes the event on to the label; true would swallow it and the label
        // would not react to its new sheet.
        return false;
    }

    StatusWidget widget{nullptr};
    int restyles = 0;
};

TEST_F(StatusLabelRestyles, RepeatedStatusLeavesTheLabelAlone) {
    widget.setStatus(StatusWidget::Stopped);
    // Without this check a filter that sees nothing would leave both counts at 0, and the
    // comparison after the loop would pass without proving anything.
    ASSERT_GT(restyles, 0) << "the filter must see a real change of sheet";
    // Counts are compared with a baseline and not with a fixed number, since one change of sheet
    // may send more than one event.
    const int afterChange = restyles;
    for (int tick = 0; tick < 3; ++tick) {
        widget.setStatus(StatusWidget::Stopped);
    }
    EXPECT_EQ(restyles, afterChange);
    EXPECT_EQ(StatusLabel(&widget)->text(), "Stopped");
    EXPECT_EQ(StatusLabel(&widget)->styleSheet(), RedStatusLabelStyle);

    // Idle and Tracking share their colour: the text changes, the sheet need not.
    widget.setStatus(StatusWidget::Idle);
    const int afterIdle = restyles;
    widget.setStatus(StatusWidget::Tracking);
    EXPECT_EQ(StatusLabel(&widget)->text(), "Tracking");
    EXPECT_EQ(restyles, afterIdle);

    widget.setStatus(StatusWidget::Paused);
    EXPECT_GT(restyles, afterIdle);
    EXPECT_EQ(StatusLabel(&widget)->styleSheet(), GreyStatusLabelStyle);
}

// Guards the other side of skipping repeats: the status stays Tracking while its sheet changes, so
// a shortcut that compares only the status value would miss the edit.
TEST_F(StatusLabelRestyles, EditOfTheCurrentEntryStillShowsAtOnce) {
    widget.setStatus(StatusWidget::Tracking);
    const int before = restyles;
    widget.setStatusStyle(StatusWidget::Tracking, QStringLiteral("QLabel { color: blue; }"));
    EXPECT_EQ(StatusLabel(&widget)->styleSheet(), "QLabel { color: blue; }");
    EXPECT_GT(restyles, before);

    widget.setStatusTooltip(StatusWidget::Tracking, QStringLiteral("Two apps"));
    EXPECT_EQ(widget.statusTip(), "Two apps");
    // Repeating the status must keep the edited sheet and tip, not bring back the defaults.
    widget.setStatus(StatusWidget::Tracking);
    EXPECT_EQ(widget.statusTip(), "Two apps");
    EXPECT_EQ(StatusLabel(&widget)->styleSheet(), "QLabel { color: blue; }");
}

class DeviceStatusPanelTest : public ::testing::Test {
protected:
    // Declared first because members are initialised in order, and the two lookups below search
    // this panel. It owns both widgets, so the pointers are valid only as long as the fixture.
    DeviceStatusPanel panel{nullptr};
    StatusWidget* camera = panel.findChild<StatusWidget*>(QStringLiteral("cameraStatus"));
    StatusWidget* tracking = panel.findChild<StatusWidget*>(QStringLiteral("trackingStatus"));
};

TEST_F(DeviceStatusPanelTest, FormHasItsNamesSizesAndTexts) {
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(tracking, nullptr);
    EXPECT_EQ(panel.objectName(), "DeviceStatusPanel");
    EXPECT_EQ(panel.size(), QSize(399, 80));
    EXPECT_EQ(panel.minimumSize(), QSize(100, 80));
    EXPECT_EQ(panel.windowTitle(), "Form");
    auto* grid = panel.findChild<QGridLayout*>(QStringLiteral("gridLayout_2"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(panel.layout(), grid);
    auto* displays = panel.findChild<QVBoxLayout*>(QStringLiteral("displays"));
    ASSERT_NE(displays, nullptr);
    // Stops before itemAt, which returns null for an index past the end.
    ASSERT_EQ(displays->count(), 3);
    EXPECT_EQ(displays->itemAt(0)->widget(), camera);
    EXPECT_EQ(displays->itemAt(1)->widget(), tracking);
    EXPECT_NE(displays->itemAt(2)->spacerItem(), nullptr);

    EXPECT_EQ(camera->text(), "Camera");
    EXPECT_EQ(tracking->text(), "Tracking Software");
    EXPECT_EQ(NameLabel(camera)->text(), "Camera Status");
    EXPECT_EQ(NameLabel(tracking)->text(), "Tracking Software Status");
    EXPECT_EQ(camera->getIndent(), 20);
    EXPECT_EQ(tracking->getIndent(), 20);
    EXPECT_EQ(tracking->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(tracking->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
}

// A bare StatusWidget starts at Good, so the panel has to set both lines itself. The tracking line
// shows the same text, sheet and tip that it gives for Bad in ShowsWhatItIsGiven.
TEST_F(DeviceStatusPanelTest, StartsWithTrackingDisconnectedAndCameraUnknown) {
    EXPECT_EQ(StatusLabel(camera)->text(), "N/A");
    EXPECT_EQ(StatusLabel(camera)->styleSheet(), GreyStatusLabelStyle);
    EXPECT_EQ(StatusLabel(tracking)->text(), "Disconnected");
    EXPECT_EQ(StatusLabel(tracking)->styleSheet(), RedStatusLabelStyle);
    EXPECT_EQ(tracking->statusTip(), "Corvane Tracking Service Not Running");
}

// The panel gives its lines their own wording: Good reads "Connected" and Bad reads
// "Disconnected". On the camera line Bad and Disconnected look alike in text and colour, and only
// the tip "No Device Detected" tells them apart.
TEST_F(DeviceStatusPanelTest, ShowsWhatItIsGiven) {
    enum Line { TrackingLine, CameraLine };
    const struct {
        Line line;
        StatusWidget::Status status;
        const char* text;
        const QString& style;
        const char* statusTip;
    } table[] = {
        {TrackingLine, StatusWidget::Good, "Connected", GreenStatusLabelStyle, ""},
        {TrackingLine, StatusWidget::Tracking, "Tracking", GreenStatusLabelStyle, ""},
        {TrackingLine, StatusWidget::Paused, "Paused", GreyStatusLabelStyle, ""},
        {TrackingLine, StatusWidget::Bad, "Disconnected", RedStatusLabelStyle,
         "Corvane Tracking Service Not Running"},
        {CameraLine, StatusWidget::KT40Connected, "Stereo KT40 connected", GreenStatusLabelStyle,
         ""},
        {CameraLine, StatusWidget::Good, "Connected", GreenStatusLabelStyle, ""},
        {CameraLine, StatusWidget::Bad, "Disconnected", RedStatusLabelStyle, "No Device Detected"},
        {CameraLine, StatusWidget::Disconnected, "Disconnected", RedStatusLabelStyle, ""},
    };
    for (const auto& row : table) {
        StatusWidget* widget = row.line == TrackingLine ? tracking : camera;
        if (row.line == TrackingLine) {
            panel.SetTrackingStatus(row.status);
        } else {
            panel.SetCameraStatus(row.status);
        }
        EXPECT_EQ(StatusLabel(widget)->text(), row.text) << row.status;
        EXPECT_EQ(StatusLabel(widget)->styleSheet(), row.style) << row.status;
        EXPECT_EQ(widget->statusTip(), row.statusTip) << row.status;
    }

    // The camera line was left at Disconnected by the last row and must return to its starting
    // "N/A".
    panel.ResetStatus();
    EXPECT_EQ(StatusLabel(tracking)->text(), "Disconnected");
    EXPECT_EQ(StatusLabel(camera)->text(), "N/A");
}

// The two coloured labels start at the same place and are equally wide, and no text is cut,
// whatever the two lines show. ctest runs this case also on an X display at 120 and 144 dpi.
TEST(DeviceStatusPanelLines, ColouredLabelsLineUpAndKeepTheirTextsWhole) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* panel = new DeviceStatusPanel(&window);
    // With an alignment the panel is not stretched across the window, so spare window width cannot
    // hide a panel that asks for too little room.
    layout->addWidget(panel, 0, Qt::AlignLeft);
    // Showing polishes the labels, so fonts set by the sheets count in the measurements below, and
    // it gives the layouts real sizes.
    window.show();
    StatusWidget* camera = panel->findChild<StatusWidget*>(QStringLiteral("cameraStatus"));
    StatusWidget* tracking = panel->findChild<StatusWidget*>(QStringLiteral("trackingStatus"));
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(tracking, nullptr);

    // Five camera states and four tracking states give 20 pairs, setting texts as short as "N/A"
    // and as long as "Vesk Motion Controller connected" against each other.
    const StatusWidget::Status cameraStates[] = {
        StatusWidget::Unknown, StatusWidget::KT40Connected, StatusWidget::TivConnected,
        StatusWidget::VMCConnected, StatusWidget::Disconnected};
    const StatusWidget::Status trackingStates[] = {StatusWidget::Bad, StatusWidget::Tracking,
                                                   StatusWidget::Idle, StatusWidget::Stopped};
    for (const auto cameraState : cameraStates) {
        for (const auto trackingState : trackingStates) {
            panel->SetCameraStatus(cameraState);
            panel->SetTrackingStatus(trackingState);
            // A changed text only posts a request for a new layout. Activating the layout and then
            // processing events lets the new sizes settle; measuring earlier could read the widths
            // of the pair before.
            window.layout()->activate();
            QCoreApplication::processEvents();
            const std::string shown = StatusLabel(camera)->text().toStdString() + " / " +
                                      StatusLabel(tracking)->text().toStdString();
            // Each label's own x is relative to its status widget, so both origins are mapped to
            // the panel to be comparable.
            EXPECT_EQ(StatusLabel(camera)->mapTo(panel, QPoint()).x(),
                      StatusLabel(tracking)->mapTo(panel, QPoint()).x())
                << shown;
            EXPECT_EQ(StatusLabel(camera)->width(), StatusLabel(tracking)->width()) << shown;
            for (StatusWidget* line : {camera, tracking}) {
                for (QLabel* label : {NameLabel(line), StatusLabel(line)}) {
                    EXPECT_GE(label->width(), label->sizeHint().width())
                        << label->text().toStdString() << " in " << shown;
                    // A second measure that does not rely on the label's size hint: the width of
                    // the text itself must fit into the area inside the label's margins.
                    EXPECT_GE(label->contentsRect().width(),
                              label->fontMetrics().horizontalAdvance(label->text()))
                        << label->text().toStdString() << " in " << shown;
                }
            }
        }
    }
}

}  // namespace
