#pragma once

#include <QFocusEvent>
#include <QLabel>
#include <QString>
#include <QUrl>

// A label showing one web link, opened in the default browser by a click, or by Tab to it and
// Enter. Assistive technology sees it as a link whose press action opens it.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    // `html` is the label's rich text, holding one anchor to `target`.
    LinkLabel(const QString& html, const QUrl& target, QWidget* parent = nullptr);

    const QUrl& Target() const { return target_; }
    // What a click on the link does.
    void Open() const;

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    QUrl target_;
};
