// Column widths that show a list's texts whole, as the list's style draws them: a column is at
// least as wide as the list asks (the templates' 90 pixels), and wider where its caption or a
// cell needs it; the list is then made wide enough to show every column without scrolling.
#pragma once

#include <QStringList>

class QTreeView;

namespace gui {

// The width a column of `view` needs for `caption` and for each text of `cells`.
int ColumnWidthFor(const QTreeView& view, const QString& caption, const QStringList& cells);

// The width `view` needs to show columns of these widths side by side, with its frame and a
// vertical scroll bar.
int ListWidthFor(const QTreeView& view, int columnsWidth);

// Widens each column of `view` to `minimum` and to what its caption and its present cells
// need, and keeps the view at least as wide as its columns.
void FitColumns(QTreeView& view, int minimum);

}  // namespace gui
