/*
 * Pins the style sheet strings from Styles.h to literal text, so that any change to a space,
 * colour or size shows as a failing comparison. Whole strings are compared first through a table,
 * then the joins of the status label styles are probed with short substrings, and last the push
 * button function is called with different extras. No widget is created, so a match here proves
 * the text, not how Qt parses it. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <QString>

#include "ControlPanel/ControlPanelUI/Styles.h"

namespace {

// `expected` and `name` point at string literals and need no owner; `name` is printed on a
// mismatch, since two long style strings alone do not say which constant is meant.
struct StyleCase {
    const char* name;
    QString actual;
    const char* expected;
};

// The composites written out in full, so a lost or doubled space in any part shows up here.
TEST(Styles, CompositesHaveTheirExactText) {
    // The compiler joins neighbouring literals with nothing between them, so a space at a line
    // break has to stand inside the quotes: "AlignCenter; " followed by "border-radius:3px" gives
    // "AlignCenter; border-radius:3px". Rewrapping a row must keep those spaces.
    const StyleCase cases[] = {
        {"TitleLabelStyle", TitleLabelStyle, "QLabel{font-size: 17pt;padding: 0.5em;}"},
        {"CheckBoxStyle", CheckBoxStyle,
         "QCheckBox { font-size: 11pt;} QCheckBox::indicator { width: 1em; height: 1em; }"},
        {"GreenStatusLabelStyle", GreenStatusLabelStyle,
         "QLabel { background-color : rgb(170,253,81);qproperty-alignment: AlignCenter; "
         "border-radius:3px; padding-left: 1em; padding-right: 1em; min-width: 8em;font-size: "
         "10pt;}"},
        {"RedStatusLabelStyle", RedStatusLabelStyle,
         "QLabel { background-color : rgb(255,101,101); color : white; qproperty-alignment: "
         "AlignCenter; border-radius:3px; padding-left: 1em; padding-right: 1em; min-width: "
         "8em;font-size: 10pt;}"},
        {"GreyStatusLabelStyle", GreyStatusLabelStyle,
         "QLabel { background-color : rgb(205,205,205);qproperty-alignment: AlignCenter; "
         "border-radius:3px; padding-left: 1em; padding-right: 1em; min-width: 8em;font-size: "
         "10pt;}"},
        {"NameLabelStyle", NameLabelStyle, "QLabel {  min-width: 10em; font-size: 10pt;}"},
        {"ComboBoxStyle", ComboBoxStyle,
         "QComboBox{border: 1px solid black;font-size: 9pt;background-color: "
         "#f0f0f0;padding-left: 3em;padding-right: 3em;padding-top: 0.5em;padding-bottom: "
         "0.5em;border-radius: 3px;transition-duration: 0.2s;margin: 0px;} QComboBox::drop-down "
         "{subcontrol-origin: padding;width: 30px;border-top-right-radius: 3px; "
         "border-bottom-right-radius: 3px;} QComboBox::down-arrow {image: "
         "url(:/images/co_dropdown_arrow_ic_down.png);width: 25px;height: "
         "25px;}QComboBox:hover{background-color: #d6d6d6;}QComboBox:pressed{background-color: "
         "#b0b0b0;}"},
        {"GroupBoxStyle", GroupBoxStyle,
         "QGroupBox{border: none; font-weight: normal; font-size: 15pt; padding-top: 1em; "
         "padding-left: 1em; padding-right:1em; margin-top: 1em; }QGroupBox::title { "
         "subcontrol-origin: margin; subcontrol-position: top left; padding: 2em; }"},
        {"PlainGroupBoxStyle", PlainGroupBoxStyle,
         "QGroupBox{border: none; font-weight: normal; font-size: 15pt; padding-top: 2px; "
         "padding-left: 4px; padding-right:4px;}"},
        {"TabWidgetStyle", TabWidgetStyle,
         "QTabWidget::pane {background-color: white;border: 1px solid black;}QTabWidget::tab-bar "
         "{alignment: center; }QTabBar::tab {border-top: 1px solid black;border-bottom: 1px "
         "solid black;padding-left: 25px; padding-right: 25px;margin-bottom: 15px;font-size: "
         "10pt;width: 5em;height: 1.5em;}QTabBar::tab:first {border-top: 1px solid "
         "black;border-bottom: 1px solid black;border-left: 1px solid "
         "black;border-top-left-radius: "
         "10px;border-bottom-left-radius: 10px;border-top-right-radius: "
         "0px;border-bottom-right-radius: 0px; }QTabBar::tab::!selected {margin-left: "
         "0px;margin-right: 0px;}QTabBar::tab::selected {background: qlineargradient(x1: 0, y1: "
         "0, x2: 1, y2: 0,stop: 0 #00eb85, stop: 1.0 #00cdce);margin-left: 0px;margin-right: "
         "0px;}QTabBar::tab:last {border-top: 1px solid black;border-bottom: 1px solid "
         "black;border-right: 1px solid black;border-top-left-radius: "
         "0px;border-bottom-left-radius: 0px;border-top-right-radius: "
         "10px;border-bottom-right-radius: 10px; }"},
    };
    for (const StyleCase& c : cases) {
        // Compares contents, not pointers, because one side is a std::string. EXPECT lets the loop
        // go on, so one run reports every row that differs.
        EXPECT_EQ(c.actual.toStdString(), c.expected) << c.name;
    }
}

// The red style has an extra "color : white; " between background and alignment, with a space
// after it, while green and grey go straight from the closing ";" to "qproperty-alignment".
TEST(Styles, StatusLabelJoinsKeepTheirSpacing) {
    EXPECT_TRUE(RedStatusLabelStyle.contains("color : white; qproperty-alignment: AlignCenter;"));
    // Two spaces here would mean that the part before the join ends with a space and the part
    // after it starts with one.
    EXPECT_FALSE(RedStatusLabelStyle.contains("white;  qproperty"));
    EXPECT_TRUE(RedStatusLabelStyle.contains("min-width: 8em;font-size: 10pt;"));
    EXPECT_TRUE(
        GreenStatusLabelStyle.contains("rgb(170,253,81);qproperty-alignment: AlignCenter;"));
    EXPECT_TRUE(
        GreyStatusLabelStyle.contains("rgb(205,205,205);qproperty-alignment: AlignCenter;"));
}

TEST(Styles, PushButtonStylePutsTheExtraAtTheEndOfTheBody) {
    // Left without its closing brace, because the extra goes before it: "margin: 0px;" +
    // "min-width:6em;" + "}" + hover. Nothing is inserted between the pieces, so an extra has to
    // bring its own semicolon.
    const std::string base =
        "QPushButton{border: 1px solid black;font-size: 9pt;background-color: "
        "#f0f0f0;padding-left: 3em;padding-right: 3em;padding-top: 0.5em;padding-bottom: "
        "0.5em;border-radius: 3px;transition-duration: 0.2s;margin: 0px;";
    const std::string hover =
        "QPushButton:hover{background-color: #d6d6d6;}QPushButton:pressed{background-color: "
        "#b0b0b0;}";
    const struct {
        QString extra;
        std::string expected;
    } cases[] = {
        {QStringLiteral("min-width:6em;"), base + "min-width:6em;}" + hover},
        {QStringLiteral("margin-bottom: 0.5em;"), base + "margin-bottom: 0.5em;}" + hover},
        {QString(), base + "}" + hover},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PushButtonStyle(c.extra).toStdString(), c.expected) << c.extra.toStdString();
    }
    // Compares two calls with each other only; the text both must have is fixed by the row with
    // the null QString above.
    EXPECT_EQ(PushButtonStyle(), PushButtonStyle(QString()));
}

}  // namespace
