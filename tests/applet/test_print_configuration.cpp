// The configuration report: its lines and pages for an in-process controller, and the PDF the
// print job writes, which an error in the middle of the report never leaves looking complete.

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPrinter>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "applet/ConfigurationPrinter.h"
#include "applet/GuiException.h"
#include "applet/PrintConfiguration.h"
#include "framework/MOErrorInfo.h"
#include "tests/applet/ReportText.h"
#include "tests/model/StorageFixture.h"

namespace {

// Naming fields_ under public lets the fixture write the raw values directly, with no agent to
// read them from. The device, disk and controller classes below do the same.
class ReportBoard : public FakeBoard {
  public:
    using CMOControllerBoard::fields_;
    using FakeBoard::FakeBoard;
};

// A device whose vendor id read fails once `failVendor` is set, as when its agent has gone.
class ReportDevice : public FakeDevice {
  public:
    using CMOPhyDevice::fields_;
    using FakeDevice::FakeDevice;

    std::string GetVendorId(CMOStatus& status) override {
        // The failure is reported through the status and the returned string is empty, which alone
        // would look like a device without a vendor. The report has to check the status to notice
        // it.
        if (failVendor) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kCommunication, 0,
                                                           "The connection was closed."));
            return {};
        }
        // The qualified call goes straight to the CMOPhyDevice version, so without a failure the
        // value set in fields_ takes its normal path.
        return CMOPhyDevice::GetVendorId(status);
    }
    bool failVendor = false;
};

class ReportDisk : public FakeDisk {
  public:
    using CMOLogDrive::fields_;
    using FakeDisk::FakeDisk;
};

class ReportController : public FakeController {
  public:
    using CMOController::fields_;
    using FakeController::FakeController;
};

// Builds a controller from raw codes and sizes, so the tests can check how the report turns them
// into words and units. The controller's lists hold plain pointers; the objects belong to the
// fixture.
class PrintConfiguration : public ::testing::Test {
  protected:
    PrintConfiguration() {
        controller.AddRef();  // the test's own count: the report's never ends it
        controller.fields_.name = "ctl0";
        controller.channelCount_ = 2;
        controller.fields_.maxPhysicalDevices = 30;
        // One byte short of 65 MB. The report shows 64 MB, so the size is cut to whole megabytes
        // and not rounded.
        controller.fields_.cacheSize = 64 * 1048576 + 1048575;
        // Codes that the report turns into words: cache type 2 prints as EDRAM, alarm 1 as Enabled
        // and battery state 3 as Good.
        controller.fields_.cacheType = 2;
        controller.fields_.alarmEnabled = 1;
        controller.fields_.batteryState = 3;
        controller.fields_.suggestedReplacementDate = "12/31/2027";
        board.fields_.vendorId = "ORVANE";
        board.fields_.model = "SR2100S";
        board.fields_.firmwareRevision = "3.10";
        board.fields_.hardwareRevision = "A1";
        board.fields_.serialNumber = "K0042";
        board.fields_.state = 0;
        controller.boards_.push_back(&board);
    }

    // The strip size is in bytes and the capacity in kilobytes: 65536 prints as 64 KB, and 999 *
    // 1024 as 999.00 MB.
    ReportDisk* AddDisk(const std::string& name, uint32_t level, uint32_t state, uint32_t strip,
                        uint32_t capacityKb, uint32_t writePolicy, uint32_t rebuildRate) {
        auto disk = std::make_unique<ReportDisk>(nullptr, &controller);
        disk->fields_.name = name;
        disk->fields_.raidLevel = level;
        disk->fields_.state = state;
        disk->fields_.stripSize = strip;
        disk->fields_.capacity = capacityKb;
        disk->fields_.writeCachePolicy = writePolicy;
        disk->fields_.rebuildRate = rebuildRate;
        // The plain pointer is taken before the move empties the local one. It stays valid while
        // the vector grows, since only the unique_ptr moves and not the disk.
        controller.virtualDisks_.push_back(disk.get());
        disks.push_back(std::move(disk));
        return disks.back().get();
    }

    // Unlike for disks, the capacity is in blocks, 2048 to the megabyte: 999 * 2048 prints as
    // 999.00 MB and 1000 * 2048 as 1.00 GB. The rate is in bytes per second, so 160000000 prints
    // as 160 MB/sec.
    ReportDevice* AddDevice(uint8_t channel, uint8_t target, uint8_t lun, uint32_t type,
                            uint32_t state, uint32_t blocks, uint32_t rate, uint32_t width,
                            const std::string& vendor, const std::string& product,
                            const std::string& firmware) {
        auto device = std::make_unique<ReportDevice>(nullptr, &controller);
        device->fields_.channel = channel;
        device->fields_.targetId = target;
        device->fields_.lun = lun;
        device->fields_.deviceType = type;
        device->fields_.state = state;
        device->fields_.capacity = blocks;
        device->fields_.transferRate = rate;
        device->fields_.busWidth = width;
        device->fields_.vendorId = vendor;
        device->fields_.productId = product;
        device->fields_.firmwareRevision = firmware;
        controller.physicalDevices_.push_back(device.get());
        devices.push_back(std::move(device));
        return devices.back().get();
    }
    // For tests that look only at where a row lands; channel and target are what tell the rows
    // apart.
    ReportDevice* AddPlainDevice(uint8_t channel, uint8_t target) {
        return AddDevice(channel, target, 0, kDeviceTypeDisk, 4, 71679984, 160000000, 2, "V", "P",
                         "F");
    }

    // Three virtual disks and four devices, listed (1:3), (0:5), (0:2), (0:5 LUN 1).
    void Populate() {
        // The three disks cover the known codes and the fallbacks. States 2, 0 and 9 print as
        // GOOD, FAILED and UNKNOWN, write policies 1, 2 and 7 as Write Back, Write Through and
        // Other, and level 0xF000 as JBOD.
        AddDisk("VirtualDisk0", 1, 2, 0, 35838976, 1, 5);
        AddDisk("VD1", 5, 0, 65536, 999 * 1024, 2, 3);
        AddDisk("x", 0xF000, 9, 131072, 1000 * 1024, 7, 0);
        // The four widths, 4, 3, 2 and 1, print as Unknown, Wide 32, Wide 16 and Narrow. The
        // devices are added out of address order, so that the sorted table and the unsorted
        // details differ.
        AddDevice(1, 3, 0, kDeviceTypeDisk, 4, 71679984, 160000000, 4, "SEAGATE", "ST373405LC",
                  "0003");
        AddDevice(0, 5, 0, kDeviceTypeDisk, 3, 1000 * 2048, 40000000, 3, "FUJITSU", "MAN3367MC",
                  "0108");
        AddDevice(0, 2, 0, kDeviceTypeTape, 5, 71679984, 160000000, 2, "HP", "DDS4", "A1");
        // Product and firmware are longer than their columns and must be printed uncut, pushing
        // the rest of the line to the right. The rate, one short of 81000000, prints as 80 MB/sec
        // because it is cut and not rounded.
        AddDevice(0, 5, 1, kDeviceTypeDisk, 1, 999 * 2048, 80999999, 1, "IBM",
                  "A_VERY_LONG_PRODUCT_ID", "FIRMWARE_LONGER_16");
    }

    RecordingSurface Print() {
        RecordingSurface surface;
        CPrintConfiguration report(surface, &controller, "pc1.example",
                                   [] { return kReportStart; });
        EXPECT_TRUE(report.Print());
        // Besides returning true, a finished report must have closed its surface.
        EXPECT_FALSE(surface.open);
        return surface;
    }

    // The header box drawn on lines 1 to 5 of a page.
    static void ExpectHeaderBox(const RecordingSurface& surface, size_t page) {
        const std::string stars(85, '*');
        EXPECT_EQ(surface.Line(page, 1), stars);
        EXPECT_EQ(
            surface.Line(page, 2),
            "*                             Strandex (tm) Helmcraft                               "
            "*");
        EXPECT_EQ(surface.Line(page, 3), ReportDateLine());
        EXPECT_EQ(surface.Line(page, 4), stars);
        EXPECT_EQ(surface.Line(page, 5), "");
    }
    static std::string Footer(int page) {
        return "                                 Page " + std::to_string(page);
    }

    // Declared before the board, which is constructed with the controller's address.
    ReportController controller{nullptr};
    ReportBoard board{nullptr, &controller};
    std::vector<std::unique_ptr<ReportDisk>> disks;
    std::vector<std::unique_ptr<ReportDevice>> devices;
};

TEST_F(PrintConfiguration, PrintsAPopulatedControllerLineForLine) {
    Populate();
    const RecordingSurface surface = Print();
    // The empty line after the details would reach line 61: the page ends there with its
    // number, and the END line starts the next page below its header box.
    ASSERT_EQ(surface.pages.size(), 2u);
    ExpectHeaderBox(surface, 0);
    // Keyed by line number. A line missing from the map is expected to be empty, so the loop below
    // also catches text on a line that should have none.
    const std::map<int, std::string> body = {
        {6, "BEGIN Controller configuration for ctl0 on pc1.example."},
        {8, "    Number of Channels:           2"},
        {9, "    Vendor ID:                    ORVANE"},
        {10, "    Controller Type:              SR2100S"},
        {11, "    Firmware Rev:                 3.10"},
        {12, "    Hardware Rev:                 A1"},
        {13, "    Serial Number:                K0042"},
        {14, "    Controller State:             GOOD"},
        {16, "    Battery State:                Good"},
        {17, "    Battery Sugg Repl Date:       12/31/2027"},
        {18, "    Cache Size:                   64 MB"},
        {19, "    Cache Type:                   EDRAM"},
        {20, "    Audible Alarms:               Enabled"},
        {23, "    Virtual Disks (3)"},
        // A name longer than 6 widens the Name column of every row.
        {25,
         "      Name          Status   RAID  Strip Size Capacity  Cache         Rebuild Priority"},
        {26, "      ----          ------   ----  ---------- --------  -----         ------------"},
        {27, "      VirtualDisk0  GOOD     1     0 KB       35.00 GB  Write Back      5         "},
        {28, "      VD1           FAILED   5     64 KB      999.00 MB Write Through   3         "},
        {29, "      x             UNKNOWN  JBOD  128 KB     1.00 GB   Other           0         "},
        {32, "    Physical Devices (4)"},
        {34, "        Name         Chan:Targ  Status   Capacity  Transfer Rate Bus Width"},
        {35, "        ----         ---------  ------   --------  ------------- ---------"},
        // By channel and target; of the two at 0:5 the later in the list comes first.
        {36, "        TAPE(0,2,0)  0:2        SPARE    35.00 GB   160 MB/sec   Wide 16 "},
        {37, "        DISK(0,5,1)  0:5        FAILED   999.00 MB  80 MB/sec    Narrow  "},
        {38, "        DISK(0,5,0)  0:5        AVAIL    1.00 GB    40 MB/sec    Wide 32 "},
        {39, "        DISK(1,3,0)  1:3        GOOD     35.00 GB   160 MB/sec   Unknown "},
        {42, "    Details on Physical Devices"},
        // The details keep the list's order.
        {44, "        Channel:Target:  1:3                Device Type:       disk"},
        {45, "        Product ID:            ST373405LC   Vendor ID:         SEAGATE"},
        {46, "        Firmware Rev:    0003               "},
        {48, "        Channel:Target:  0:5                Device Type:       disk"},
        {49, "        Product ID:             MAN3367MC   Vendor ID:         FUJITSU"},
        {50, "        Firmware Rev:    0108               "},
        {52, "        Channel:Target:  0:2                Device Type:       other"},
        {53, "        Product ID:                  DDS4   Vendor ID:         HP"},
        {54, "        Firmware Rev:    A1                 "},
        {56, "        Channel:Target:  0:5                Device Type:       disk"},
        {57, "        Product ID:      A_VERY_LONG_PRODUCT_ID   Vendor ID:         IBM"},
        {58, "        Firmware Rev:    FIRMWARE_LONGER_16   "},
        {66, Footer(1)},
    };
    for (int line = 6; line <= 66; ++line) {
        const auto expected = body.find(line);
        EXPECT_EQ(surface.Line(0, line), expected == body.end() ? "" : expected->second)
            << "line " << line;
    }
    ExpectHeaderBox(surface, 1);
    EXPECT_EQ(surface.Line(1, 6), "END Controller configuration");
    // The five lines of the header box, the END line and the page number; nothing else was written
    // to this page.
    EXPECT_EQ(surface.pages[1].size(), 7u);
    EXPECT_EQ(surface.Line(1, 66), Footer(2));
}

TEST_F(PrintConfiguration, EmptyTablesKeepTheirHeaderRows) {
    // Codes without a name of their own: cache type 9, and state 7 for the board, both print as
    // UNKNOWN.
    controller.fields_.cacheType = 9;
    controller.fields_.alarmEnabled = 0;
    controller.fields_.batteryState = 6;
    board.fields_.state = 7;
    const RecordingSurface surface = Print();
    ASSERT_EQ(surface.pages.size(), 1u);
    EXPECT_EQ(surface.Line(0, 14), "    Controller State:             UNKNOWN");
    EXPECT_EQ(surface.Line(0, 16), "    Battery State:                Mantenance Calibration");
    EXPECT_EQ(surface.Line(0, 19), "    Cache Type:                   UNKNOWN");
    EXPECT_EQ(surface.Line(0, 20), "    Audible Alarms:               Disabled");
    EXPECT_EQ(surface.Line(0, 23), "    Virtual Disks (0)");
    EXPECT_EQ(surface.Line(0, 24), "");
    // With no names to fit, the Name column keeps its least width of 6 and Status starts after 14
    // characters. In the populated report the 12 letters of VirtualDisk0 move it to 20.
    EXPECT_EQ(surface.Line(0, 25).substr(0, 20), "      Name    Status");
    EXPECT_EQ(surface.Line(0, 26).substr(0, 20), "      ----    ------");
    EXPECT_EQ(surface.Line(0, 27), "");
    EXPECT_EQ(surface.Line(0, 28), "");
    EXPECT_EQ(surface.Line(0, 29), "    Physical Devices (0)");
    EXPECT_EQ(surface.Line(0, 31).substr(0, 12), "        Name");
    EXPECT_EQ(surface.Line(0, 32).substr(0, 12), "        ----");
    EXPECT_EQ(surface.Line(0, 35), "    Details on Physical Devices");
    EXPECT_EQ(surface.Line(0, 38), "END Controller configuration");
    EXPECT_EQ(surface.Line(0, 66), Footer(1));
}

TEST_F(PrintConfiguration, ATableGoesOnBelowTheNextPagesHeaderBox) {
    // 30 device rows from line 33: the 29th is on line 61, the 30th on line 6 of page 2.
    for (uint8_t target = 0; target < 15; ++target) {
        AddPlainDevice(0, target);
        AddPlainDevice(1, target);
    }
    const RecordingSurface surface = Print();
    ASSERT_GE(surface.pages.size(), 2u);
    EXPECT_EQ(surface.Line(0, 60).substr(0, 20), "        DISK(1,12,0)");
    EXPECT_EQ(surface.Line(0, 61).substr(0, 20), "        DISK(1,13,0)");
    // The page's lines are kept in order of their number, so the last entry is the lowest line
    // written.
    EXPECT_EQ(surface.pages[0].rbegin()->first, 66);
    EXPECT_EQ(surface.Line(0, 66), Footer(1));
    ExpectHeaderBox(surface, 1);
    // The last row, without the column headers again.
    EXPECT_EQ(surface.Line(1, 6).substr(0, 20), "        DISK(1,14,0)");
    EXPECT_EQ(surface.Line(1, 7), "");
    EXPECT_EQ(surface.Line(1, 8), "");
    EXPECT_EQ(surface.Line(1, 9), "    Details on Physical Devices");
    for (size_t page = 0; page < surface.pages.size(); ++page) {
        EXPECT_EQ(surface.Line(page, 66), Footer(static_cast<int>(page) + 1));
        for (const auto& [line, text] : surface.pages[page]) {
            EXPECT_TRUE(line <= 61 || line == 66) << "page " << page << " line " << line;
        }
    }
}

TEST_F(PrintConfiguration, EmptyLinesPastLine60EndThePageAtOnce) {
    // 32 disk rows end on line 58; the two empty lines after them pass line 60, so the device
    // section starts page 2 right below its header box.
    for (int i = 0; i < 32; ++i) {
        AddDisk("vd" + std::to_string(i), 0, 2, 65536, 1024, 1, 1);
    }
    const RecordingSurface surface = Print();
    ASSERT_EQ(surface.pages.size(), 2u);
    EXPECT_EQ(surface.Line(0, 58).substr(0, 10), "      vd31");
    EXPECT_EQ(surface.Line(0, 59), "");
    EXPECT_EQ(surface.Line(0, 61), "");
    EXPECT_EQ(surface.Line(0, 66), Footer(1));
    ExpectHeaderBox(surface, 1);
    EXPECT_EQ(surface.Line(1, 6), "    Physical Devices (0)");
}

TEST(PrintConfigurationCapacity, ShowsMegabytesBelow1000AndGigabytesFrom1000) {
    // The unit changes at 1000, and gigabytes are megabytes divided by 1000, not 1024. Two
    // decimals are rounded, so 1999 gives 2.00 GB and 34999 gives 35.00 GB. There is no larger
    // unit: 4194304 stays in gigabytes.
    const std::pair<uint64_t, const char*> cases[] = {{0, "0.00 MB"},      {999, "999.00 MB"},
                                                      {1000, "1.00 GB"},   {1999, "2.00 GB"},
                                                      {34999, "35.00 GB"}, {4194304, "4194.30 GB"}};
    for (const auto& [megabytes, text] : cases) {
        EXPECT_EQ(CPrintConfiguration::CapacityText(megabytes), text) << megabytes;
    }
}

TEST_F(PrintConfiguration, AFailedReadStopsTheReportWithItsTrace) {
    Populate();
    // The vendor id is printed only in the details, which keep the list's order, so the failure
    // belongs to the second device there, after both tables.
    devices[1]->failVendor = true;
    RecordingSurface surface;
    CPrintConfiguration report(surface, &controller, "pc1.example", [] { return kReportStart; });
    try {
        report.Print();
        // Reached only if no exception came. FAIL then returns from the test, so the check of the
        // pages below runs only for a report that stopped.
        FAIL() << "the report did not stop";
    } catch (const CGuiException& exception) {
        // The exception carries the category of the error that the device put into the status, so
        // the cause survives the way up.
        EXPECT_EQ(exception.GetCategory(), static_cast<int>(MOCategory::kCommunication));
        EXPECT_EQ(exception.GetSourceFile(), "PrintConfiguration");
        EXPECT_NE(exception.GetTrace().find("PrintConfiguration:"), std::string::npos);
    }
    // The rest of the report is not printed.
    for (const auto& [line, text] : surface.pages.back()) {
        // END closes a complete report, so its absence from the last page shows that printing did
        // not carry on after the error.
        EXPECT_EQ(text.find("END"), std::string::npos) << line;
    }
}

TEST_F(PrintConfiguration, AnErrorMidReportLeavesNoPdf) {
    Populate();
    // The last device in the list, so that nearly the whole report has been produced when the read
    // fails.
    devices[3]->failVendor = true;
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const std::string target = directory.filePath(QStringLiteral("report.pdf")).toStdString();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(target));
    EXPECT_THROW(
        PrintConfigurationReport(printer, &controller, "pc1.example", [] { return kReportStart; }),
        CGuiException);
    // The whole directory is checked, not just the target, so a partial file under some other name
    // would fail the test as well.
    EXPECT_TRUE(std::filesystem::is_empty(directory.path().toStdString()));
    // The printer must still carry the caller's file name after the failure; the second job below
    // relies on it and does not set it again.
    EXPECT_EQ(printer.outputFileName().toStdString(), target);

    // The same job once the device answers again writes the whole report under its name.
    devices[3]->failVendor = false;
    PrintConfigurationReport(printer, &controller, "pc1.example", [] { return kReportStart; });
    ASSERT_TRUE(std::filesystem::exists(target));
    const auto pages = PdfPages(printer, target);
    ASSERT_EQ(pages.size(), 2u);
    // Compares the text read back from the PDF with the lines the recording surface gets for the
    // same controller, so the two kinds of output can't drift apart.
    EXPECT_EQ(pages, TextPages(Print()));
    // Counts the directory's entries: the finished PDF must be the only one, with no working file
    // beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path().toStdString()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(PrintConfigurationFont, FitsSixtySixLinesAndTheWidestLinesOnThePage) {
    for (const QPageSize::PageSizeId size : {QPageSize::A4, QPageSize::Letter, QPageSize::A5}) {
        for (const auto resolution : {QPrinter::ScreenResolution, QPrinter::HighResolution}) {
            QPrinter printer(resolution);
            printer.setPageSize(QPageSize(size));
            const QFont font = CPrinterReportSurface::FitFont(printer);
            // Measured for the printer and not for the screen, since the same font covers a
            // different number of pixels at the printer's resolution.
            const QFontMetrics metrics(font, &printer);
            EXPECT_TRUE(QFontInfo(font).fixedPitch()) << size;
            // 66 is the line of the page number, the lowest that the report uses; with the margin
            // added it must still fit the page's height.
            EXPECT_LE(CPrinterReportSurface::kMargin + 66 * metrics.lineSpacing(), printer.height())
                << size;
            // The font has a fixed pitch, so 96 times M measures a line of any 96 characters.
            EXPECT_LE(CPrinterReportSurface::kMargin +
                          metrics.horizontalAdvance(QString(96, QLatin1Char('M'))),
                      printer.width())
                << size;
            // Not needlessly small: at least half the page's height is used.
            EXPECT_GE(2 * 66 * metrics.lineSpacing(), printer.height()) << size;
        }
    }
}

}  // namespace
