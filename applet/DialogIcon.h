// The look shared by the applet's notices: a 32 x 32 icon beside a wrapped text, one OK button
// centred below, the icon made from the first image of a bitmap and its mask.
#pragma once

class QLabel;
class QPushButton;
class QString;
class QWidget;

// Lays out a notice: the icon control (an empty QLabel) and the text control, both made here
// with their ids, and `ok`, which the notice made with its own id. The text is plain text.
// Answers the text control.
QLabel* BuildNoticeLayout(QWidget* window, int iconControlId, int textControlId,
                          const QString& text, QPushButton* ok);

// False when the control is missing or the bitmap has no image; the control stays empty then.
bool SetDialogIcon(QWidget* window, int iconControlId, int bitmapId, int maskId);
