// The 32 x 32 icon of a notice, made from the first image of a bitmap and its mask and set
// into the notice's icon control (a QLabel).
#pragma once

class QWidget;

// False when the control is missing or the bitmap has no image; the control stays empty then.
bool SetDialogIcon(QWidget* window, int iconControlId, int bitmapId, int maskId);
