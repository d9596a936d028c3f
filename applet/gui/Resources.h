// Bitmaps and icons compiled into the applet, by the resource ids the windows use. A bitmap
// is ":/bitmaps/<id>.png"; an icon is ":/icons/<id>.png", with a ":/icons/<id>_16.png" for
// its small size when there is one.
#pragma once

#include <QIcon>
#include <QImage>

namespace gui {

// The bitmap; a null image when the applet has none of that id.
QImage LoadBitmapResource(int id);
// The icon; a null icon when the applet has none of that id.
QIcon LoadIconResource(int id);

}  // namespace gui
