/*
 * Measures columns by asking the view's style, so the margins it draws around captions and cells
 * are part of each width. ColumnWidthFor works on texts that need not be in the list yet, while
 * FitColumns measures the rows present and applies the result to the view. FitColumns passes its
 * total to ListWidthFor, which adds what surrounds the columns.
 */
#include "applet/gui/ColumnWidths.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <algorithm>

namespace gui {

int ColumnWidthFor(const QTreeView& view, const QString& caption, const QStringList& cells) {
    const QHeaderView* header = view.header();
    QStyleOptionHeader heading;
    heading.initFrom(header);
    heading.text = caption;
    heading.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    heading.orientation = Qt::Horizontal;
    int width = header->style()
                    ->sizeFromContents(QStyle::CT_HeaderSection, &heading, QSize(), header)
                    .width();
    QStyleOptionViewItem cell;
    cell.initFrom(&view);
    cell.font = view.font();
    cell.fontMetrics = view.fontMetrics();
    cell.features = QStyleOptionViewItem::HasDisplay;
    cell.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    cell.textElideMode = view.textElideMode();
    // The caption's width is the starting point: a caption of 70 with cells of 50 and 95 gives 95.
    for (const QString& text : cells) {
        cell.text = text;
        width = std::max(
            width,
            view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), &view).width());
    }
    return width;
}

int ListWidthFor(const QTreeView& view, int columnsWidth) {
    // The scroll bar is counted even while it is hidden, so its appearance does not cover a
    // column.
    return columnsWidth + 2 * view.frameWidth() + view.verticalScrollBar()->sizeHint().width();
}

void FitColumns(QTreeView& view, int minimum) {
    QHeaderView* header = view.header();
    int total = 0;
    for (int column = 0; column < header->count(); ++column) {
        // A hidden column keeps its width and adds nothing to the total.
        if (header->isSectionHidden(column)) {
            continue;
        }
        // Public as the item view's.
        const int cells = static_cast<const QAbstractItemView&>(view).sizeHintForColumn(column);
        const int width = std::max({minimum, header->sectionSizeHint(column), cells});
        view.setColumnWidth(column, width);
        total += width;
    }
    // Only ever raises the minimum, so a larger one set earlier survives.
    view.setMinimumWidth(std::max(view.minimumWidth(), ListWidthFor(view, total)));
}

}  // namespace gui
