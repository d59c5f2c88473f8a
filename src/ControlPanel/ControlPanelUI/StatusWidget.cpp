/*
 * Shows one status line as a name label followed by a coloured status label. The constructor fills
 * a table with one entry of text, style and status tip per status value. The setters for texts,
 * styles and tips edit that table, setStatus picks an entry, and both paths end in ApplyCurrent,
 * which copies the picked entry to the widgets. The width hints and setLeastWidths let a caller
 * measure several lines first and then give them common column widths.
 */
#include "ControlPanel/ControlPanelUI/StatusWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>

#include <algorithm>

#include "ControlPanel/ControlPanelUI/Styles.h"

StatusWidget::StatusWidget(QWidget* parent) : QWidget(parent) {
    // Queued connections look an argument type up by name, so the registered name is the qualified
    // one that the slot signatures use.
    qRegisterMetaType<StatusWidget::Status>("StatusWidget::Status");

    nameFormat_ = tr("%1 Status");
    text_.clear();

    // The enum value is the index, so the order of these lines is free, but a new status needs its
    // own entry and a larger kStatusCount. tr() runs only here, so a translator must be installed
    // before the widget is built.
    entries_[Good] = {tr("GOOD"), GreenStatusLabelStyle, QString()};
    entries_[Bad] = {tr("BAD"), RedStatusLabelStyle, QString()};
    entries_[Unknown] = {tr("N/A"), GreyStatusLabelStyle, QString()};
    entries_[KT40Connected] = {tr("Stereo KT40 connected"), GreenStatusLabelStyle, QString()};
    entries_[VMCConnected] = {tr("Vesk Motion Controller connected"), GreenStatusLabelStyle,
                              QString()};
    entries_[TivConnected] = {tr("Tiv connected"), GreenStatusLabelStyle, QString()};
    entries_[FirmwareUpdateRequired] = {tr("Firmware update required"), RedStatusLabelStyle,
                                        QString()};
    entries_[Disconnected] = {tr("Disconnected"), RedStatusLabelStyle, QString()};
    entries_[Idle] = {tr("Idle"), GreenStatusLabelStyle, QString()};
    entries_[Tracking] = {tr("Tracking"), GreenStatusLabelStyle, QString()};
    entries_[Paused] = {tr("Paused"), GreyStatusLabelStyle, QString()};
    entries_[Stopped] = {tr("Stopped"), RedStatusLabelStyle, QString()};
    current_ = Good;

    nameLabel_ = new QLabel(this);
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    // Readers say which line a value belongs to by this label-for relation.
    nameLabel_->setBuddy(statusLabel_);

    // The style sheet only sizes the label; keep the font the label had before it.
    const QFont nameFont = nameLabel_->font();
    nameLabel_->setStyleSheet(NameLabelStyle);
    nameLabel_->setFont(nameFont);
    nameLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    layout_ = new QHBoxLayout(this);
    layout_->addWidget(nameLabel_);
    layout_->addWidget(statusLabel_);
    // The expanding spacer takes the spare width, which keeps both labels together at the left.
    layout_->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    statusLabel_->setAutoFillBackground(true);
    // Needs statusLabel_ and the filled table, so it comes last.
    ApplyCurrent();
}

StatusWidget::~StatusWidget() = default;

QSize StatusWidget::sizeHint() const {
    return layout_->sizeHint();
}

namespace {

// The width a label asks for: its text in its style (the sheet's padding and minimum width
// included), or the least width it was given, if that is more.
int WidthHint(QLabel* label) {
    // Without polishing first, a label not yet shown would be measured before its sheet's padding
    // and minimum width apply.
    label->ensurePolished();
    return std::max({label->sizeHint().width(), label->minimumSizeHint().width(),
                     label->minimumWidth()});
}

}  // namespace

int StatusWidget::nameWidthHint() const {
    return WidthHint(nameLabel_);
}

int StatusWidget::statusWidthHint() const {
    return WidthHint(statusLabel_);
}

// These minimums feed back into the hints: after a least width of 200, a label that needs 120
// still reports 200. Pass smaller values before measuring afresh.
void StatusWidget::setLeastWidths(int name, int status) {
    nameLabel_->setMinimumWidth(name);
    statusLabel_->setMinimumWidth(status);
}

// A value outside 0 to 11, such as a cast integer, leaves the shown status as it was.
void StatusWidget::setStatus(StatusWidget::Status newStatus) {
    if (!IsValid(newStatus)) {
        return;
    }
    current_ = newStatus;
    ApplyCurrent();
}

void StatusWidget::setText(const QString& newText) {
    text_ = newText;
    // text_ keeps the bare name while the label shows it formatted: untranslated, "Service"
    // appears as "Service Status".
    nameLabel_->setText(nameFormat_.arg(newText, 0, QLatin1Char(' ')));
}

void StatusWidget::setStatusWidth(int width) {
    // A fixed width is also a minimum width, so it becomes a floor for statusWidthHint.
    statusLabel_->setFixedWidth(width);
}

void StatusWidget::setIndent(int width) {
    statusLabel_->setIndent(width);
}

int StatusWidget::getIndent() {
    return statusLabel_->indent();
}

int StatusWidget::getStatusWidth() {
    return statusLabel_->width();
}

void StatusWidget::setStatusText(StatusWidget::Status stat, const QString& text) {
    if (!IsValid(stat)) {
        return;
    }
    entries_[stat].text = text;
    ApplyCurrent();
}

// The good text is replaced even by an empty string, while an empty bad or unknown text keeps the
// entry it has.
void StatusWidget::setStatusText(const QString& good, const QString& bad, const QString& unknown) {
    entries_[Good].text = good;
    if (!bad.isEmpty()) {
        entries_[Bad].text = bad;
    }
    if (!unknown.isEmpty()) {
        entries_[Unknown].text = unknown;
    }
    ApplyCurrent();
}

void StatusWidget::setStatusStyle(StatusWidget::Status stat, const QString& style) {
    if (!IsValid(stat)) {
        return;
    }
    entries_[stat].style = style;
    ApplyCurrent();
}

// The tip ends up as the status tip of the whole widget, not as a hover tool tip.
void StatusWidget::setStatusTooltip(StatusWidget::Status stat, const QString& tip) {
    if (!IsValid(stat)) {
        return;
    }
    entries_[stat].statusTip = tip;
    ApplyCurrent();
}

void StatusWidget::ApplyCurrent() {
    // The index is in range because current_ starts as Good and changes only after the IsValid
    // check in setStatus.
    const StatusEntry& entry = entries_[current_];
    statusLabel_->setText(entry.text);
    // Setting a sheet re-polishes and repaints the label even when the sheet is the same, and
    // the main window re-sends the unchanged status every second.
    if (statusLabel_->styleSheet() != entry.style) {
        statusLabel_->setStyleSheet(entry.style);
    }
    setStatusTip(entry.statusTip);
}
