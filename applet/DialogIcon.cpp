#include "applet/DialogIcon.h"

#include <QLabel>

#include "applet/gui/ControlId.h"
#include "applet/gui/ImageList.h"
#include "applet/gui/Resources.h"

bool SetDialogIcon(QWidget* window, int iconControlId, int bitmapId, int maskId) {
    auto* control = gui::FindControlAs<QLabel>(window, iconControlId);
    if (control == nullptr) {
        return false;
    }
    gui::ImageList list(QSize(32, 32));
    if (list.Add(gui::LoadBitmapResource(bitmapId), gui::LoadBitmapResource(maskId)) < 0) {
        return false;
    }
    control->setPixmap(list.Pixmap(0));
    return true;
}
