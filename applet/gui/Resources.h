// Bitmaps and icons compiled into the applet, by the resource ids the windows use. A bitmap
// is ":/bitmaps/<id>.png" (a mask without an id of its own is ":/bitmaps/<id>_mask.png"); an
// icon is ":/icons/<id>.png", with a ":/icons/<id>_16.png" for its small size when there is
// one.
#pragma once

#include <QIcon>
#include <QImage>

namespace gui {

// The bitmap; a null image when the applet has none of that id.
QImage LoadBitmapResource(int id);
// The mask of a bitmap whose mask has no id of its own (the toolbar's); null when none.
QImage LoadBitmapMaskResource(int id);
// The icon; a null icon when the applet has none of that id.
QIcon LoadIconResource(int id);

}  // namespace gui
