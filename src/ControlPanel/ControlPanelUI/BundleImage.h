#pragma once

#include <QPixmap>
#include <QString>

// A PNG of the resource bundle as a pixmap, read without asking every image-format plugin
// whether it knows the file and converted without Qt's thread pool.
QPixmap LoadPng(const QString& path);
