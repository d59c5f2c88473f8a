#pragma once

#include <QObject>
#include <QUrl>

// Opens the web pages and the folder that the panel hands to the desktop (QDesktopServices,
// links in labels) with the desktop's opener started as ShellOpen starts programs: in the
// environment the panel was started with, not with the settings the panel made for itself.
// Qt's own opener inherits the whole process environment.
class DesktopOpener : public QObject {
    Q_OBJECT

public:
    // Takes over http, https and file addresses for as long as it exists.
    explicit DesktopOpener(QObject* parent = nullptr);
    ~DesktopOpener() override;

public slots:
    void open(const QUrl& url);
};
