#include "ControlPanel/ControlPanelUI/LinkLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QStringList>
#include <QTextDocument>

#include <mutex>

namespace {

// Qt describes every label as static text; readers then neither say that this one is a link
// nor offer to follow it.
class AccessibleLink : public QAccessibleWidget {
public:
    explicit AccessibleLink(LinkLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text kind) const override {
        const auto* label = static_cast<const LinkLabel*>(widget());
        if (kind == QAccessible::Name && label->accessibleName().isEmpty()) {
            QTextDocument shown;
            shown.setHtml(label->text());
            return shown.toPlainText();
        }
        if (kind == QAccessible::Description && label->accessibleDescription().isEmpty()) {
            return label->Target().toString();
        }
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            static_cast<const LinkLabel*>(widget())->Open();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* LinkAccessibility(const QString&, QObject* object) {
    if (auto* label = qobject_cast<LinkLabel*>(object)) {
        return new AccessibleLink(label);
    }
    return nullptr;
}

}  // namespace

LinkLabel::LinkLabel(const QString& html, const QUrl& target, QWidget* parent)
    : QLabel(parent), target_(target) {
    static std::once_flag factoryInstalled;
    std::call_once(factoryInstalled, [] { QAccessible::installFactory(&LinkAccessibility); });
    // Only now: Qt makes and keeps the label's interface for readers as the text is set, and
    // during QLabel's constructor it would be a plain label's.
    setText(html);
    setTextFormat(Qt::RichText);
    // Keyboard interaction makes the label take focus by Tab and open the link by Enter.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setOpenExternalLinks(true);
}

void LinkLabel::Open() const {
    QDesktopServices::openUrl(target_);
}

// Reached by Tab, the link itself takes the keyboard at once, so Enter opens it and the next Tab
// goes on to the next control; a label alone would first take focus with no link chosen.
void LinkLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        focusNextPrevChild(event->reason() == Qt::TabFocusReason);
    }
}
