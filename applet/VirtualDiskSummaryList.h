// The list of the virtual disks to be created on the summary step of the Add Virtual Disk
// wizard: a report-style list with the columns Virtual Disk, Size (MB), Strip Size, Read Cache
// and Write Policy. It holds no state beyond the control.
#pragma once

#include <QTreeWidget>

#include "applet/sheets/WizardVirtualDisk.h"

class CVirtualDiskSummaryList : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CVirtualDiskSummaryList(QWidget* parent = nullptr);

    // Shows the control with its five left-aligned columns, each 90 wide or as wide as its
    // caption and the widest text it can hold.
    void InitColumns();
    // Appends the row of one record.
    void AddRow(const WizardVirtualDisk& disk);

    // The cell texts of a record, in column order.
    static QStringList RowTexts(const WizardVirtualDisk& disk);

    // Wide enough for every column whatever the rows hold (before InitColumns too, so that
    // the page is sized for it), and high enough for a few rows.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    static QStringList Captions();
    // The width of the column, for its caption and every text it can show.
    int ColumnWidth(int column) const;
    int ColumnsWidth() const;
};
