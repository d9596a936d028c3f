/*
 * Shows virtual disks of the wizard as flat rows of five text columns. InitColumns sets the
 * captions and widths, and AddRow turns each record into cells through RowTexts and the
 * code-to-text helpers. ColumnWidth feeds the same helpers with the values a column may have to
 * show, so the widths and size hints do not depend on the rows present. A new column or code
 * therefore has to be added both to the texts and to the measuring.
 */
#include "applet/VirtualDiskSummaryList.h"

#include <QHeaderView>
#include <algorithm>

#include "applet/StringIds.h"
#include "applet/gui/ColumnWidths.h"
#include "applet/gui/StringTable.h"

namespace {

constexpr int kColumnWidth = 90;
constexpr uint32_t kJbod = 0xF000;

// A non-zero strip size is shown as a plain number whatever the RAID level, so 65536 reads
// "65536". Only a zero size looks at the level, and levels not listed leave the cell blank.
QString StripSizeText(const WizardVirtualDisk& disk) {
    if (disk.stripSize != 0) {
        return QString::number(disk.stripSize);
    }
    switch (disk.raidLevel) {
        case kRaid01:
            return gui::LoadString(IDS_NOT_SELECTABLE, QStringLiteral("Not Selectable"));
        case kRaid1:
        case kJbod:
            return gui::LoadString(IDS_NOT_APPLICABLE, QStringLiteral("Not Applicable"));
        default:
            return QString();
    }
}

// An unknown code gives a blank cell. ColumnWidth measures codes 0 to 5, so a new code here needs
// a higher bound there.
QString ReadCacheText(uint32_t code) {
    switch (code) {
        case 0:
            return gui::LoadString(IDS_READ_CACHE_NONE, QStringLiteral("None"));
        case 1:
            return gui::LoadString(IDS_NO_READ_AHEAD, QStringLiteral("No Read Ahead"));
        case 2:
            return gui::LoadString(IDS_READ_AHEAD, QStringLiteral("Read Ahead"));
        case 3:
            return gui::LoadString(IDS_ADAPTIVE_READ_AHEAD, QStringLiteral("Adaptive Read Ahead"));
        case 4:
            return gui::LoadString(IDS_READ_CACHE_ENABLED, QStringLiteral("Enabled"));
        case 5:
            return gui::LoadString(IDS_READ_CACHE_DISABLED, QStringLiteral("Disabled"));
        default:
            return QString();
    }
}

// ColumnWidth measures codes 0 to 2 of this switch; other codes give a blank cell.
QString WritePolicyText(uint32_t code) {
    switch (code) {
        case 0:
            return gui::LoadString(IDS_WRITE_POLICY_NONE, QStringLiteral("None"));
        case 1:
            return gui::LoadString(IDS_WRITE_BACK, QStringLiteral("Write Back"));
        case 2:
            return gui::LoadString(IDS_WRITE_THROUGH, QStringLiteral("Write Through"));
        default:
            return QString();
    }
}

}  // namespace

CVirtualDiskSummaryList::CVirtualDiskSummaryList(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Qt then takes the height of one row for all of them, which holds as long as each row is a
    // single line of the same font.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

// The order here is the column order; RowTexts and the cases of ColumnWidth follow it by position
// and must change with it.
QStringList CVirtualDiskSummaryList::Captions() {
    return {
        gui::LoadString(IDS_SUMMARY_VIRTUAL_DISK, QStringLiteral("Virtual Disk")),
        gui::LoadString(IDS_SUMMARY_SIZE, QStringLiteral("Size")),
        gui::LoadString(IDS_SUMMARY_STRIP_SIZE, QStringLiteral("Strip Size")),
        gui::LoadString(IDS_SUMMARY_READ_CACHE, QStringLiteral("Read Cache")),
        gui::LoadString(IDS_SUMMARY_WRITE_POLICY, QStringLiteral("Write Policy")),
    };
}

void CVirtualDiskSummaryList::InitColumns() {
    setVisible(true);
    const QStringList headers = Captions();
    setColumnCount(static_cast<int>(headers.size()));
    setHeaderLabels(headers);
    for (int column = 0; column < columnCount(); ++column) {
        headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
        // The width is measured once with the current font; a later font change needs another call
        // of InitColumns.
        setColumnWidth(column, ColumnWidth(column));
    }
}

int CVirtualDiskSummaryList::ColumnWidth(int column) const {
    QStringList cells;
    switch (column) {
        case 0:
            // The names the two paths give their records.
            cells << QStringLiteral("Unknown ");
            break;
        case 1:
            // The largest size in MB a record's u32 block count gives.
            cells << QString::number(0xFFFFFFFFu >> 11);
            break;
        case 2: {
            WizardVirtualDisk disk;
            // The strip size is zeroed so that StripSizeText reaches its level texts. kJbod is
            // left out because it shares the text of kRaid1.
            for (uint32_t level : {kRaid01, kRaid1}) {
                disk.stripSize = 0;
                disk.raidLevel = level;
                cells << StripSizeText(disk);
            }
            // A strip of some MB in bytes.
            cells << QString::number(1u << 24);
            break;
        }
        case 3:
            for (uint32_t code = 0; code <= 5; ++code) {
                cells << ReadCacheText(code);
            }
            break;
        case 4:
            for (uint32_t code = 0; code <= 2; ++code) {
                cells << WritePolicyText(code);
            }
            break;
        default:
            break;
    }
    // The fixed width is a floor: short texts still get 90 pixels. For an index past the captions,
    // value() gives an empty caption instead of failing.
    return std::max(kColumnWidth, gui::ColumnWidthFor(*this, Captions().value(column), cells));
}

int CVirtualDiskSummaryList::ColumnsWidth() const {
    int width = 0;
    // Counts the captions rather than columnCount(), so the total is right even before InitColumns
    // has run.
    for (int column = 0; column < static_cast<int>(Captions().size()); ++column) {
        width += ColumnWidth(column);
    }
    return width;
}

// Asks for the header and four rows, each the font height plus 4 pixels, between the two frame
// edges.
QSize CVirtualDiskSummaryList::sizeHint() const {
    const int rows = 4;
    const int height =
        2 * frameWidth() + header()->sizeHint().height() + rows * (fontMetrics().height() + 4);
    return {gui::ListWidthFor(*this, ColumnsWidth()), height};
}

// The minimum width is the same as the hinted one, so a layout that respects it does not squeeze
// the columns; only the height may shrink to Qt's own minimum.
QSize CVirtualDiskSummaryList::minimumSizeHint() const {
    return {gui::ListWidthFor(*this, ColumnsWidth()), QTreeWidget::minimumSizeHint().height()};
}

// The size is rounded down to whole MB: 4095 blocks show as 1 and 2047 as 0.
QStringList CVirtualDiskSummaryList::RowTexts(const WizardVirtualDisk& disk) {
    return {
        QString::fromStdString(disk.name), QString::number(disk.size >> 11),  StripSizeText(disk),
        ReadCacheText(disk.readCache),     WritePolicyText(disk.writePolicy),
    };
}

void CVirtualDiskSummaryList::AddRow(const WizardVirtualDisk& disk) {
    // The tree takes ownership of the item. Rows stay in the order of the calls, and adding the
    // same disk twice gives two rows.
    addTopLevelItem(new QTreeWidgetItem(RowTexts(disk)));
}
