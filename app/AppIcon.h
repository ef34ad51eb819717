#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The application's icon and the banner picture, drawn rather than shipped as files.
namespace AppIcon {

// The icon: a navy plate, the green diagonal of routed crossings and grey dots for the rest.
QPixmap picture(int side);
// The window's icon, in the sizes a title bar, a task bar and a launcher want.
QIcon make();
// The front of an eight-by-eight switcher: two rows of HDMI sockets on a navy plate, size in
// logical pixels, drawn for a screen of that many device pixels to each.
QPixmap bannerPicture(const QSize &size, qreal pixelRatio = 1);

} // namespace AppIcon
