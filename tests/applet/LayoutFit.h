// What of a window a user could not read whole at its present size: a label, button, radio or
// check box smaller than its text needs (a wrapped label lower than its text at its width), a
// group box narrower than its title, a list header section narrower than its caption, a list
// column narrower than its cells, columns that run past the list's width, and a control that
// the edge of what holds it cuts. Hidden controls, and what scrolls inside a scroll area, do
// not count.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QStringList>
#include <QTreeView>
#include <QWidget>

#include "applet/gui/ControlId.h"

namespace layout_fit {

inline QString Describe(const QWidget* control) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        text = button->text();
    } else if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
        text = group->title();
    }
    return QStringLiteral("%1 %2 \"%3\" at %4,%5 %6x%7")
        .arg(QString::fromLatin1(control->metaObject()->className()))
        .arg(gui::ControlId(control))
        .arg(text.left(40).replace(QLatin1Char('\n'), QLatin1Char('|')))
        .arg(control->x())
        .arg(control->y())
        .arg(control->width())
        .arg(control->height());
}

inline QString Size(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The size the control's text needs; invalid for controls whose size says nothing about it.
inline QSize Needed(const QWidget* control) {
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->text().isEmpty() && label->pixmap().isNull()) {
            return QSize();
        }
        if (label->wordWrap()) {
            return QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()));
        }
        return label->sizeHint();
    }
    if (qobject_cast<const QAbstractButton*>(control) != nullptr) {
        return control->sizeHint();
    }
    if (qobject_cast<const QGroupBox*>(control) != nullptr) {
        return control->minimumSizeHint();
    }
    return QSize();
}

// Whether an edge of something that holds the control, up to the window, cuts it.
inline bool CutByHolder(const QWidget* control, const QWidget& window) {
    QRect rect(QPoint(0, 0), control->size());
    for (const QWidget* w = control; w != &window && w->parentWidget() != nullptr;
         w = w->parentWidget()) {
        const QWidget* holder = w->parentWidget();
        // Inside a scroll area a control may lie outside the viewport: it scrolls there.
        if (qobject_cast<const QAbstractScrollArea*>(holder->parentWidget()) != nullptr &&
            static_cast<const QAbstractScrollArea*>(holder->parentWidget())->viewport() == holder) {
            return false;
        }
        rect.translate(w->pos());
        if (!QRect(QPoint(0, 0), holder->size()).contains(rect)) {
            return true;
        }
    }
    return false;
}

inline void CheckColumns(const QTreeView* list, QStringList& found) {
    const QHeaderView* header = list->header();
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column)) {
            continue;
        }
        const int width = header->sectionSize(column);
        const int caption = header->isHidden() ? 0 : header->sectionSizeHint(column);
        // Public as the item view's.
        const int cells = static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(column);
        if (width < caption || width < cells) {
            found << QStringLiteral("%1: column %2 is %3 wide, its caption needs %4, its cells %5")
                         .arg(Describe(list))
                         .arg(column)
                         .arg(width)
                         .arg(caption)
                         .arg(cells);
        }
    }
    if (header->length() > list->viewport()->width()) {
        found << QStringLiteral("%1: its columns take %2, the list shows %3")
                     .arg(Describe(list))
                     .arg(header->length())
                     .arg(list->viewport()->width());
    }
}

}  // namespace layout_fit

// One line per control that does not fit, naming it; empty when everything fits. Layouts that
// asked to be done again are done first, as the event loop would before the next paint.
inline QStringList ClippedControls(const QWidget& window) {
    using namespace layout_fit;
    // A layout done may ask for the one that holds it: a few rounds reach the window.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QStringList found;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        if (!control->isVisibleTo(&window)) {
            continue;
        }
        if (const auto* list = qobject_cast<const QTreeView*>(control)) {
            CheckColumns(list, found);
        }
        const QSize needed = Needed(control);
        if (!needed.isValid()) {
            continue;
        }
        if (control->width() < needed.width() || control->height() < needed.height()) {
            found << QStringLiteral("%1: needs %2").arg(Describe(control), Size(needed));
        } else if (CutByHolder(control, window)) {
            found << QStringLiteral("%1: cut by the edge of what holds it").arg(Describe(control));
        }
    }
    return found;
}
