#include "applet/VirtualDiskSummaryList.h"

#include <QHeaderView>

#include "applet/StringIds.h"
#include "applet/gui/StringTable.h"

namespace {

constexpr int kColumnWidth = 90;
constexpr uint32_t kRaid1 = 1;
constexpr uint32_t kRaid01 = 0x101;
constexpr uint32_t kJbod = 0xF000;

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
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void CVirtualDiskSummaryList::InitColumns() {
    setVisible(true);
    const QStringList headers = {
        gui::LoadString(IDS_SUMMARY_VIRTUAL_DISK, QStringLiteral("Virtual Disk")),
        gui::LoadString(IDS_SUMMARY_SIZE, QStringLiteral("Size")),
        gui::LoadString(IDS_SUMMARY_STRIP_SIZE, QStringLiteral("Strip Size")),
        gui::LoadString(IDS_SUMMARY_READ_CACHE, QStringLiteral("Read Cache")),
        gui::LoadString(IDS_SUMMARY_WRITE_POLICY, QStringLiteral("Write Policy")),
    };
    setColumnCount(static_cast<int>(headers.size()));
    setHeaderLabels(headers);
    for (int column = 0; column < columnCount(); ++column) {
        headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
        setColumnWidth(column, kColumnWidth);
    }
}

QStringList CVirtualDiskSummaryList::RowTexts(const WizardVirtualDisk& disk) {
    return {
        QString::fromStdString(disk.name), QString::number(disk.size >> 11),  StripSizeText(disk),
        ReadCacheText(disk.readCache),     WritePolicyText(disk.writePolicy),
    };
}

void CVirtualDiskSummaryList::AddRow(const WizardVirtualDisk& disk) {
    addTopLevelItem(new QTreeWidgetItem(RowTexts(disk)));
}
