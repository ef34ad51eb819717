#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The application's icon and the banner picture, drawn rather than shipped as files.
namespace AppIcon {

QIcon make();
// The front of an eight-by-eight switcher: two rows of HDMI sockets on a navy plate, size in
// logical pixels, drawn for a screen of that many device pixels to each.
QPixmap bannerPicture(const QSize &size, qreal pixelRatio = 1);

} // namespace AppIcon
