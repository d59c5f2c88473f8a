#pragma once

#include <QDesktopServices>
#include <QLabel>
#include <QObject>
#include <QString>
#include <QTextDocument>
#include <QUrl>
#include <QVector>

// Catches every https and file URL that the code under test hands to the desktop, so that
// no browser or file manager starts and the test can see what would have been opened.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    UrlRecorder() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    }
    ~UrlRecorder() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    QVector<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

// What a rich-text label shows a reader, markup removed and entities resolved.
inline QString RenderedText(const QLabel* label) {
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}
