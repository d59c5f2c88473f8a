/*
 * Builds style sheet strings by joining smaller ones. There are two kinds: bare declarations
 * without a selector, which are meant to go between the braces of a rule, and complete rules with
 * selector and braces, which can only be placed after one another. A composite opens a rule,
 * inserts bare pieces and closes it, and may then append complete rules. Mixing up the two kinds
 * gives a sheet that Qt cannot parse as intended.
 */
#pragma once

// Style sheets shared by every window of the control panel. The composites are built from the
// smaller pieces defined above them, so one edit changes every user of a piece. Inline
// variables of one header are initialised in definition order, which the composites rely on.

#include <QString>

// Each size ends in a semicolon so that the next declaration can follow directly, as "padding"
// does in TitleLabelStyle.
inline const QString FontSize9Style = QStringLiteral("font-size: 9pt;");
inline const QString FontSize15Style = QStringLiteral("font-size: 15pt;");
inline const QString FontSize17Style = QStringLiteral("font-size: 17pt;");
inline const QString FontSize11Style = QStringLiteral("font-size: 11pt;");
// Equal in value to FontSize10Style but separate, so the tab text can be resized without touching
// the status and name labels.
inline const QString TabFontSizeStyle = QStringLiteral("font-size: 10pt;");
inline const QString FontSize10Style = QStringLiteral("font-size: 10pt;");
inline const QString FontSize24Style = QStringLiteral("font-size: 24pt;");

// Bare declarations shared by push buttons and combo boxes. They set the normal background, which
// the hover and pressed rules replace.
inline const QString ButtonBaseStyle = QStringLiteral(
    "border: 1px solid black;font-size: 9pt;background-color: #f0f0f0;padding-left: "
    "3em;padding-right: 3em;padding-top: 0.5em;padding-bottom: 0.5em;border-radius: "
    "3px;transition-duration: 0.2s;margin: 0px;");

// Complete rules, so they go after the closing brace of the QComboBox rule, never inside it.
inline const QString ComboDropDownStyle = QStringLiteral(
    "QComboBox::drop-down {subcontrol-origin: padding;width: 30px;border-top-right-radius: 3px; "
    "border-bottom-right-radius: 3px;} QComboBox::down-arrow {image: "
    "url(:/images/co_dropdown_arrow_ic_down.png);width: 25px;height: "
    "25px;}QComboBox:hover{background-color: #d6d6d6;}QComboBox:pressed{background-color: "
    "#b0b0b0;}");

// The pressed rule must stay after the hover rule. A button pressed with the mouse matches both,
// they are equally specific, and the later one wins.
inline const QString ButtonHoverStyle = QStringLiteral(
    "QPushButton:hover{background-color: #d6d6d6;}QPushButton:pressed{background-color: "
    "#b0b0b0;}");

// Expands to "QLabel{font-size: 17pt;padding: 0.5em;}".
inline const QString TitleLabelStyle =
    QStringLiteral("QLabel{") + FontSize17Style + QStringLiteral("padding: 0.5em;}");

inline const QString PaddingStyle = QStringLiteral("padding: 0.5em;");

// The font size piece lands inside the QTabBar::tab rule, whose brace is still open at the end of
// the first literal. Every tab gets top and bottom borders, while the first adds the left border
// with rounded left corners and the last the right border with rounded right corners, so the row
// reads as one rounded bar.
inline const QString TabWidgetStyle =
    QStringLiteral(
        "QTabWidget::pane {background-color: white;border: 1px solid black;}QTabWidget::tab-bar "
        "{alignment: center; }QTabBar::tab {border-top: 1px solid black;border-bottom: 1px solid "
        "black;padding-left: 25px; padding-right: 25px;margin-bottom: 15px;") +
    TabFontSizeStyle +
    QStringLiteral(
        "width: 5em;height: 1.5em;}QTabBar::tab:first {border-top: 1px solid black;border-bottom: "
        "1px solid black;border-left: 1px solid black;border-top-left-radius: "
        "10px;border-bottom-left-radius: 10px;border-top-right-radius: "
        "0px;border-bottom-right-radius: 0px; }QTabBar::tab::!selected {margin-left: "
        "0px;margin-right: 0px;}QTabBar::tab::selected {background: qlineargradient(x1: 0, y1: 0, "
        "x2: 1, y2: 0,stop: 0 #00eb85, stop: 1.0 #00cdce);margin-left: 0px;margin-right: "
        "0px;}QTabBar::tab:last {border-top: 1px solid black;border-bottom: 1px solid "
        "black;border-right: 1px solid black;border-top-left-radius: "
        "0px;border-bottom-left-radius: 0px;border-top-right-radius: "
        "10px;border-bottom-right-radius: 10px; }");

inline const QString CheckBoxStyle = QStringLiteral("QCheckBox { ") + FontSize11Style +
                                     QStringLiteral(
                                         "} QCheckBox::indicator { width: 1em; height: "
                                         "1em; }");

// The base sits inside the QComboBox rule, and the drop-down and hover rules follow it as rules of
// their own.
inline const QString ComboBoxStyle =
    QStringLiteral("QComboBox{") + ButtonBaseStyle + QStringLiteral("} ") + ComboDropDownStyle;

inline const QString GroupBoxStyle =
    QStringLiteral("QGroupBox{border: none; font-weight: normal; ") + FontSize15Style +
    QStringLiteral(
        " padding-top: 1em; padding-left: 1em; padding-right:1em; margin-top: 1em; "
        "}QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; padding: "
        "2em; }");

// Unlike GroupBoxStyle, this has no top margin and no title rule, and its padding is in pixels, so
// it does not grow with the font.
inline const QString PlainGroupBoxStyle =
    QStringLiteral("QGroupBox{border: none; font-weight: normal; ") + FontSize15Style +
    QStringLiteral(" padding-top: 2px; padding-left: 4px; padding-right:4px;}");

inline const QString GreenBackgroundStyle = QStringLiteral("background-color : rgb(170,253,81);");
// The trailing space is part of the value: it separates the next declaration.
inline const QString RedBackgroundStyle =
    QStringLiteral("background-color : rgb(255,101,101); color : white; ");
inline const QString GreyBackgroundStyle = QStringLiteral("background-color : rgb(205,205,205);");

// Goes straight after a background piece, so each of those must end its last declaration with a
// semicolon. The qproperty- line sets the label's alignment property when the sheet is applied,
// and the minimum width keeps short texts such as "N/A" from shrinking the coloured box.
inline const QString StatusLabelBaseStyle =
    QStringLiteral(
        "qproperty-alignment: AlignCenter; border-radius:3px; padding-left: 1em; padding-right: "
        "1em; min-width: 8em;") +
    FontSize10Style;

inline const QString GreenStatusLabelStyle =
    QStringLiteral("QLabel { ") + GreenBackgroundStyle + StatusLabelBaseStyle + QStringLiteral("}");
// White text comes with the red background piece; the green and grey labels set no text colour.
inline const QString RedStatusLabelStyle =
    QStringLiteral("QLabel { ") + RedBackgroundStyle + StatusLabelBaseStyle + QStringLiteral("}");
inline const QString GreyStatusLabelStyle =
    QStringLiteral("QLabel { ") + GreyBackgroundStyle + StatusLabelBaseStyle + QStringLiteral("}");

// The minimum width gives short names a common column width; StatusWidget's name hint includes it.
inline const QString NameLabelStyle =
    QStringLiteral("QLabel {  min-width: 10em; ") + FontSize10Style + QStringLiteral("}");

// A push-button sheet: the common base, then `extra` inside the same rule, then hover/pressed.
inline QString PushButtonStyle(const QString& extra = QString()) {
    // Since `extra` follows the base in the same rule, it overrides it: "margin: 4px;" replaces
    // the base's 0px. It must be bare declarations. A background colour given there still yields
    // to the hover and pressed colours, whose selectors are more specific.
    return QStringLiteral("QPushButton{") + ButtonBaseStyle + extra + QStringLiteral("}") +
           ButtonHoverStyle;
}
