/*
 * Drives the summary list through its column setup and row filling. One test lays the list out in
 * a shown window and looks for clipped texts; the other compares the static row formatter's texts
 * with a table and adds the same disks as rows. In both, InitColumns comes before AddRow, since
 * the texts go into the columns it sets up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QVBoxLayout>

#include "applet/VirtualDiskSummaryList.h"
#include "tests/applet/LayoutFit.h"

TEST(VirtualDiskSummaryList, ColumnsAreTheFiveHeadingsAtLeast90WideAndShowTheirTextsWhole) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new CVirtualDiskSummaryList(&window);
    layout->addWidget(list);
    list->InitColumns();
    ASSERT_EQ(list->columnCount(), 5);
    const QStringList headers = {"Virtual Disk", "Size", "Strip Size", "Read Cache",
                                 "Write Policy"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list->headerItem()->text(i), headers[i]);
        EXPECT_GE(list->columnWidth(i), 90);
    }
    // The widest texts of each column, in the window at the size it asks for.
    WizardVirtualDisk disk;
    disk.name = "Unknown ";
    // The largest 32-bit multiple of 2048: 4294965248 / 2048 = 2097151, a size of seven digits.
    disk.size = 0xFFFFF800u;
    disk.stripSize = 0;
    disk.raidLevel = kRaid01;
    disk.readCache = 3;
    disk.writePolicy = 2;
    list->AddRow(disk);
    window.show();
    // Layout and resizing run through events, so they must be handled before texts are measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(ClippedControls(window).join('\n').toStdString(), "");
}

TEST(VirtualDiskSummaryList, RowTexts) {
    auto disk = [](uint32_t level, uint32_t size, uint32_t strip, uint32_t read, uint32_t write) {
        WizardVirtualDisk d;
        d.name = "Unknown";
        d.raidLevel = level;
        d.size = size;
        d.stripSize = strip;
        d.readCache = read;
        d.writePolicy = write;
        return d;
    };
    // Size is divided by 2048 and rounded down, so 2047 gives 0 and 0xFFFFFFFF gives 2097151. With
    // a strip size of 0 the level picks the text: 1 and 0xF000 are not applicable, 0x101 is not
    // selectable, 0 stays blank. Read code 6 and write code 9 leave empty cells.
    const struct {
        WizardVirtualDisk disk;
        QStringList row;
    } cases[] = {
        {disk(5, 4194304, 65536, 4, 2), {"Unknown", "2048", "65536", "Enabled", "Write Through"}},
        {disk(1, 4096, 0, 5, 1), {"Unknown", "2", "Not Applicable", "Disabled", "Write Back"}},
        {disk(0xF000, 2047, 0, 0, 0), {"Unknown", "0", "Not Applicable", "None", "None"}},
        {disk(0x101, 2048, 0, 1, 9), {"Unknown", "1", "Not Selectable", "No Read Ahead", ""}},
        {disk(0, 2048, 0, 2, 2), {"Unknown", "1", "", "Read Ahead", "Write Through"}},
        {disk(5, 0xFFFFFFFF, 8192, 3, 2),
         {"Unknown", "2097151", "8192", "Adaptive Read Ahead", "Write Through"}},
        {disk(5, 2048, 8192, 6, 2), {"Unknown", "1", "8192", "", "Write Through"}},
    };
    CVirtualDiskSummaryList list;
    list.InitColumns();
    for (const auto& c : cases) {
        EXPECT_EQ(CVirtualDiskSummaryList::RowTexts(c.disk), c.row);
        list.AddRow(c.disk);
    }
    ASSERT_EQ(list.topLevelItemCount(), 7);
    EXPECT_EQ(list.topLevelItem(0)->text(1), QStringLiteral("2048"));
}
