/*
 * Builds the widgets of a notice with a blank icon label, which SetDialogIcon, called afterwards,
 * finds by its control id and fills with the masked image.
 */
#include "applet/DialogIcon.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "applet/gui/ControlId.h"
#include "applet/gui/ImageList.h"
#include "applet/gui/Resources.h"

QLabel* BuildNoticeLayout(QWidget* window, int iconControlId, int textControlId,
                          const QString& text, QPushButton* ok) {
    auto* icon = gui::MakeControl<QLabel>(window, iconControlId);
    icon->setFixedSize(32, 32);
    auto* label = gui::MakeControl<QLabel>(window, textControlId, text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    auto* layout = new QGridLayout(window);
    layout->addWidget(icon, 0, 0, Qt::AlignTop);
    layout->addWidget(label, 0, 1);
    auto* buttons = new QHBoxLayout;
    // Equal stretches on both sides keep the button centred at any width.
    buttons->addStretch(1);
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    layout->addLayout(buttons, 1, 0, 1, 2);
    // Extra width goes to the text column, so the text wraps less while the icon keeps its place.
    layout->setColumnStretch(1, 1);
    return label;
}

bool SetDialogIcon(QWidget* window, int iconControlId, int bitmapId, int maskId) {
    auto* control = gui::FindControlAs<QLabel>(window, iconControlId);
    if (control == nullptr) {
        return false;
    }
    gui::ImageList list(QSize(32, 32));
    // A negative index means that no image was added, so there is no image 0 to show.
    if (list.Add(gui::LoadBitmapResource(bitmapId), gui::LoadBitmapResource(maskId)) < 0) {
        return false;
    }
    control->setPixmap(list.Pixmap(0));
    return true;
}
