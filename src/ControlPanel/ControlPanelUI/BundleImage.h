#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// A PNG of the resource bundle as a pixmap, read without asking every image-format plugin
// whether it knows the file and converted without Qt's thread pool.
QPixmap LoadPng(const QString& path);

// The size of a PNG of the bundle, read from its header without decoding it.
QSize PngSize(const QString& path);
