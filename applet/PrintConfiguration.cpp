/*
 * Prints a text report on one controller, page by page, onto a report surface. Print runs the
 * sections in a fixed order: the title sets up the header and the counters, the sections follow,
 * and the end closes the last page. All body text goes through PrintLine and SkipLines, which
 * share the current line number and turn the page when the body is full. The controller, disk and
 * device sections read all their values before they draw a line, so a failed read leaves no half
 * section behind. Errors travel as CGuiException, gaining a position at each Traced level they
 * pass.
 */
#include "applet/PrintConfiguration.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <utility>

#include "applet/GuiException.h"
#include "applet/gui/StringTable.h"
#include "framework/AppletVersion.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "model/LogDrive.h"
#include "model/PhyDevice.h"

namespace {

constexpr char kSource[] = "PrintConfiguration";

// Throws the report's exception when a model read failed.
void Check(const CMOStatus& status, int line) {
    if (status.IsError()) {
        throw CGuiException(line, kSource, status);
    }
}

// A model read's value, once its status is known to hold no error.
template <class T>
T Checked(T value, const CMOStatus& status, int line) {
    // The status comes by reference and is tested here, after the call's arguments have run. That
    // is why a read that fills the status can stand in the same argument list.
    Check(status, line);
    return value;
}

// Runs one report operation; an exception leaving it gets the operation's position.
template <class Body>
void Traced(int line, Body&& body) {
    // Caught by reference and rethrown with a bare throw, so the same exception object collects
    // the positions: a failed read in a section carries its own line, then the section's, then
    // that of Print. Exceptions of other types pass through without a position.
    try {
        body();
    } catch (CGuiException& exception) {
        exception.AddContext(line, kSource);
        throw;
    }
}

// `text` left-justified in `width` characters; a longer text stays whole.
std::string PadRight(std::string text, size_t width) {
    // The size test also guards the subtraction, which would wrap around for a text longer than
    // the width.
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

std::string PadLeft(const std::string& text, size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// The label of a controller line with its value at column 35.
std::string Labelled(const std::string& label, const std::string& value) {
    // Four blanks and the label fill 34 characters. A label of more than 30 characters would push
    // its value to the right and out of line with the others.
    return PadRight("    " + label, 34) + value;
}

// Picks the text for a code from a table whose first entry stands for code `first`; codes outside
// the table give `other`. The lower bound is tested first because the subtraction is unsigned.
// With `first` 1 and seven texts, code 3 takes index 2, while codes 0 and 8 give `other`.
template <size_t N>
std::string Lookup(const std::array<const char*, N>& texts, uint32_t code, size_t first,
                   const char* other) {
    return code >= first && code - first < N ? texts[code - first] : other;
}

std::string ControllerStateText(uint32_t state) {
    static constexpr std::array<const char*, 4> kTexts = {"GOOD", "FAILED", "NOT RESPONDING",
                                                          "WARNING"};
    return Lookup(kTexts, state, 0, "UNKNOWN");
}

std::string BatteryStateText(uint32_t state) {
    // Codes start at 1 here, so the order of the texts is their meaning: 1 is "Not Present" and 7
    // is "Expired". A new text belongs at the end.
    static constexpr std::array<const char*, 7> kTexts = {
        "Not Present", "Bad", "Good", "Charging", "Initial Calibration", "Mantenance Calibration",
        "Expired"};
    return Lookup(kTexts, state, 1, "UNKNOWN");
}

std::string CacheTypeText(uint32_t type) {
    static constexpr std::array<const char*, 4> kTexts = {"DRAM", "EDRAM", "ECC", "Standard"};
    return Lookup(kTexts, type, 1, "UNKNOWN");
}

std::string VirtualDiskStateText(uint32_t state) {
    static constexpr std::array<const char*, 6> kTexts = {"FAILED ", "REDUCED", "GOOD",
                                                          "RECON",   "CHECK",   "INIT"};
    return Lookup(kTexts, state, 0, "UNKNOWN");
}

std::string DeviceStateText(uint32_t state) {
    // Indexed directly by the state from 0, so inserting a text in the middle would rename every
    // state after it.
    static constexpr std::array<const char*, 10> kTexts = {"NONE", "FAILED", "REMOVED", "AVAIL",
                                                           "GOOD", "SPARE",  "RECON",   "MIGRATE",
                                                           "WARN", "FORMAT"};
    return Lookup(kTexts, state, 0, "UNKNOWN");
}

std::string BusWidthText(uint32_t width) {
    static constexpr std::array<const char*, 3> kTexts = {"Narrow", "Wide 16", "Wide 32"};
    return Lookup(kTexts, width, 1, "Unknown");
}

// The RAID level as the device view names it.
std::string RaidLevelText(uint32_t level) {
    struct Entry {
        uint32_t level;
        int id;
        const char* text;
    };
    // The levels are too sparse for an indexed table: 0x101 and 0xF000 are codes, not positions.
    // Each entry pairs a level with its string id and an English text.
    static constexpr Entry kEntries[] = {{0, 61252, "0"},         {1, 61253, "1"},
                                         {5, 61255, "5"},         {0x101, 61254, "0+1"},
                                         {0xF000, 61258, "JBOD"}, {0xFFFF, 61257, "None"}};
    for (const Entry& entry : kEntries) {
        if (entry.level == level) {
            return gui::LoadString(entry.id, QString::fromLatin1(entry.text)).toStdString();
        }
    }
    // A level without an entry is shown as its decimal number, so 6 prints as "6".
    return std::to_string(level);
}

std::string WritePolicyText(uint32_t policy) {
    static constexpr std::array<std::pair<int, const char*>, 3> kTexts = {
        {{61247, "Unknown"}, {61248, "Write Back"}, {61249, "Write Through"}}};
    // Policies 0 to 2 index the table and anything higher becomes "Other". The conditional yields
    // a temporary pair, which the const reference keeps alive until the return.
    const auto& [id, text] = policy < kTexts.size() ? kTexts[policy] : std::pair(61246, "Other");
    return gui::LoadString(id, QString::fromLatin1(text)).toStdString();
}

// Rows of a table: the cells of each row are padded to their widths, the last cell too.
std::string Row(const std::string& indent, const std::vector<std::string>& cells,
                const std::vector<size_t>& widths) {
    // `widths` needs at least as many entries as `cells`, since it is indexed without a check. A
    // cell wider than its column is kept whole and moves the rest of its row to the right.
    std::string row = indent;
    for (size_t i = 0; i < cells.size(); ++i) {
        row += PadRight(cells[i], widths[i]);
    }
    return row;
}

}  // namespace

CPrintConfiguration::CPrintConfiguration(CReportSurface& surface, CMOController* controller,
                                         std::string hostName, Clock clock)
    : m_surface(surface),
      m_controller(CMORef<CMOController>::Share(controller)),
      m_hostName(std::move(hostName)),
      m_clock(std::move(clock)) {}

std::vector<std::string> CPrintConfiguration::BuildHeader(std::time_t when) {
    // Starts zeroed so that the date is an empty text when the local time can't be worked out.
    char date[128] = {};
    std::tm local{};
    if (localtime_r(&when, &local) != nullptr) {
        std::strftime(date, sizeof date, "%c", &local);
    }
    const std::string stars(kHeaderColumns, '*');
    // Appended piece by piece: a text added to the front of a temporary makes gcc's optimiser see
    // an overlapping copy that never happens.
    std::string title = "*";
    title.append(29, ' ').append("Strandex (tm) Helmcraft").append(31, ' ').append("*");
    std::string version = "*";
    // The blanks around the version and date are fixed in number, so the closing star moves with
    // the length of those two texts.
    version.append(29, ' ').append(GetAppletVersion()).append(12, ' ').append(date);
    version.append(21, ' ').append("*");
    return {stars, title, version, stars, ""};
}

std::string CPrintConfiguration::CapacityText(uint64_t megabytes) {
    char text[64];
    // The switch to gigabytes is decimal: 999 gives "999.00 MB", 1000 gives "1.00 GB" and 2048
    // gives "2.05 GB".
    if (megabytes < 1000) {
        std::snprintf(text, sizeof text, "%1.2f MB", static_cast<double>(megabytes));
    } else {
        std::snprintf(text, sizeof text, "%1.2f GB", static_cast<double>(megabytes) * 0.001);
    }
    return text;
}

bool CPrintConfiguration::Print() {
    // PrintTitle has to come first because it builds the header that every page turn repeats, and
    // PrintEnd last because it ends the page still open. Failure is reported only by an exception;
    // the return value is true whenever there is one.
    Traced(__LINE__, [&] {
        PrintTitle();
        PrintBegin();
        PrintControllerSection();
        PrintVirtualDisks();
        PrintPhysicalDevices();
        PrintDeviceDetails();
        PrintEnd();
    });
    return true;
}

void CPrintConfiguration::PrintLine(const std::string& text) {
    m_surface.DrawLine(m_lineNumber, text);
    // The last body line is still drawn on, and the page turns straight after it. On return the
    // line number is therefore at most kLastBodyLine.
    if (m_lineNumber >= kLastBodyLine) {
        NextPage();
    } else {
        ++m_lineNumber;
    }
}

void CPrintConfiguration::SkipLines(int count) {
    // Landing exactly on the last body line already turns the page, unlike in PrintLine. Two lines
    // skipped from kLastBodyLine - 2 end the page, and the next text stands directly below the new
    // header.
    m_lineNumber += count;
    // Skipped lines that pass the last body line end the page; they are not carried over.
    if (m_lineNumber >= kLastBodyLine) {
        NextPage();
    }
}

void CPrintConfiguration::NextPage() {
    // The footer is drawn before the page number goes up, so it shows the number of the page being
    // closed. The line number is reset before the header, which is drawn through PrintLine and
    // counts from it.
    PrintFooter();
    m_surface.EndPage();
    ++m_pageNumber;
    m_lineNumber = 1;
    PrintHeader();
}

void CPrintConfiguration::PrintHeader() {
    m_surface.StartPage();
    // The header must stay shorter than the body: reaching kLastBodyLine in this loop would make
    // PrintLine call NextPage, which calls PrintHeader again without end.
    for (const std::string& line : m_header) {
        PrintLine(line);
    }
}

void CPrintConfiguration::PrintFooter() {
    // Drawn straight onto its fixed line, not through PrintLine, so it neither moves the current
    // line nor starts another page turn.
    m_surface.DrawLine(kFooterLine, std::string(33, ' ') + "Page " + std::to_string(m_pageNumber));
}

CMOController& CPrintConfiguration::Controller(int line) {
    // Each section asks again instead of keeping a reference, so a controller that is missing or
    // has become invalid between sections ends the report with an error. `line` is the caller's
    // position, which the exception carries.
    if (!m_controller || !m_controller->IsValid()) {
        CMOStatus status;
        status.SetError(
            std::make_unique<CMOErrorInfo>(MOCategory::kObjectInvalid, 0, "Object is invalid."));
        throw CGuiException(line, kSource, status);
    }
    return *m_controller;
}

void CPrintConfiguration::PrintTitle() {
    // The clock is read once per report, so all pages bear the same date and time.
    m_header = BuildHeader(m_clock());
    m_pageNumber = 1;
    m_lineNumber = 1;
    PrintHeader();
}

void CPrintConfiguration::PrintBegin() {
    Traced(__LINE__, [&] {
        CMOController& controller = Controller(__LINE__);
        CMOStatus status;
        const std::string name = Checked(controller.GetName(status), status, __LINE__);
        PrintLine("BEGIN Controller configuration for " + name + " on " + m_hostName + ".");
        SkipLines(1);
    });
}

void CPrintConfiguration::PrintControllerSection() {
    Traced(__LINE__, [&] {
        CMOController& controller = Controller(__LINE__);
        // Lives until the end of the lambda, so it spans the reads as well as the printing.
        ControllerAccess access(&controller);
        CMOStatus status;
        auto read = [&](auto value, int line) { return Checked(value, status, line); };
        std::vector<std::string> lines;
        // Only the low byte of the channel count is shown, and its status is not tested.
        CMOStatus channelStatus;
        // The mask makes a count of 256 show as 0.
        const uint32_t channels = controller.GetChannelCount(channelStatus) & 0xFFu;
        lines.push_back(Labelled("Number of Channels:", std::to_string(channels)));
        lines.push_back(Labelled("Vendor ID:", read(controller.GetVendorId(status), __LINE__)));
        lines.push_back(Labelled("Controller Type:", read(controller.GetModel(status), __LINE__)));
        lines.push_back(
            Labelled("Firmware Rev:", read(controller.GetFirmwareRevision(status), __LINE__)));
        lines.push_back(
            Labelled("Hardware Rev:", read(controller.GetHardwareRevision(status), __LINE__)));
        lines.push_back(
            Labelled("Serial Number:", read(controller.GetSerialNumber(status), __LINE__)));
        lines.push_back(Labelled("Controller State:",
                                 ControllerStateText(read(controller.GetState(status), __LINE__))));
        BatteryInfo battery;
        // The battery data comes back through a parameter rather than as a value, so the status is
        // tested by a separate call.
        controller.GetBatteryInfo(battery, status);
        Check(status, __LINE__);
        const uint64_t cacheBytes = read(controller.GetCacheSize(status), __LINE__);
        const uint32_t cacheType = read(controller.GetCacheType(status), __LINE__);
        const bool alarm = read(controller.IsAlarmEnabled(status), __LINE__);
        // Printing starts only here, after the battery, cache and alarm reads have succeeded too.
        for (const std::string& line : lines) {
            PrintLine(line);
        }
        SkipLines(1);
        PrintLine(Labelled("Battery State:", BatteryStateText(battery.batteryState)));
        PrintLine(Labelled("Battery Sugg Repl Date:", battery.suggestedReplacementDate));
        // Bytes to whole megabytes, rounded down: 134217728 prints as "128 MB".
        PrintLine(Labelled("Cache Size:", std::to_string(cacheBytes / 1048576) + " MB"));
        PrintLine(Labelled("Cache Type:", CacheTypeText(cacheType)));
        PrintLine(Labelled("Audible Alarms:", alarm ? "Enabled" : "Disabled"));
        SkipLines(2);
    });
}

void CPrintConfiguration::PrintVirtualDisks() {
    Traced(__LINE__, [&] {
        CMOController& controller = Controller(__LINE__);
        ControllerAccess access(&controller);
        CMOStatus status;
        const LogDriveList disks = Checked(controller.GetVirtualDisks(status), status, __LINE__);
        // The two heading rows are part of the table, so they get the same padding as the data and
        // are printed even when there are no disks.
        std::vector<std::vector<std::string>> rows = {
            {"Name", "Status", "RAID", "Strip Size", "Capacity", "Cache   ", "Rebuild Priority"},
            {"----", "------", "----", "----------", "--------", "-----   ", "------------"}};
        size_t nameWidth = 6;
        for (CMOLogDrive* disk : disks) {
            auto read = [&](auto value, int line) { return Checked(value, status, line); };
            std::vector<std::string> row;
            row.push_back(read(disk->GetName(status), __LINE__));
            row.push_back(VirtualDiskStateText(read(disk->GetState(status), __LINE__)));
            row.push_back(RaidLevelText(read(disk->GetRaidLevel(status), __LINE__)));
            // Bytes to kilobytes: 65536 prints as "64 KB".
            row.push_back(std::to_string(read(disk->GetStripSize(status), __LINE__) / 1024) +
                          " KB");
            // The capacity read's status is not tested.
            CMOStatus capacityStatus;
            // The division turns kilobytes into the megabytes CapacityText expects: 2097152
            // becomes 2048 and prints as "2.05 GB".
            row.push_back(CapacityText(uint64_t{disk->GetCapacity(capacityStatus)} / 1024));
            row.push_back(WritePolicyText(read(disk->GetWriteCachePolicy(status), __LINE__)));
            row.push_back("  " + std::to_string(read(disk->GetRebuildRate(status), __LINE__)));
            nameWidth = std::max(nameWidth, row[0].size());
            rows.push_back(std::move(row));
        }
        PrintLine("    Virtual Disks (" + std::to_string(disks.size()) + ")");
        SkipLines(1);
        // The name column follows the longest name plus two blanks, so it is at least 8 wide; the
        // others are fixed. One width is needed for each of the seven cells.
        const std::vector<size_t> widths = {nameWidth + 2, 9, 6, 11, 10, 14, 12};
        for (const auto& row : rows) {
            PrintLine(Row(std::string(6, ' '), row, widths));
        }
        SkipLines(2);
    });
}

void CPrintConfiguration::PrintPhysicalDevices() {
    Traced(__LINE__, [&] {
        CMOController& controller = Controller(__LINE__);
        ControllerAccess access(&controller);
        CMOStatus status;
        PhyDeviceList devices = Checked(controller.GetPhysicalDevices(status), status, __LINE__);
        // By channel, then target id; of two at one address the later in the list comes first.
        // The reads for ordering are not tested.
        CMOStatus orderStatus;
        auto address = [&](CMOPhyDevice* device) {
            return std::pair(device->GetChannel(orderStatus), device->GetTargetId(orderStatus));
        };
        // The reversal and the stable sort work together. From A at 0:3, B at 0:1 and C at 0:3,
        // the reversal gives C, B, A and the sort gives B, C, A. An unstable sort could swap C and
        // A.
        std::reverse(devices.begin(), devices.end());
        std::stable_sort(devices.begin(), devices.end(),
                         [&](CMOPhyDevice* a, CMOPhyDevice* b) { return address(a) < address(b); });
        std::vector<std::vector<std::string>> rows = {
            {"Name", "Chan:Targ", "Status  ", "Capacity", "Transfer Rate ", "Bus Width"},
            {"----", "---------", "------  ", "--------", "------------- ", "---------"}};
        for (CMOPhyDevice* device : devices) {
            auto read = [&](auto value, int line) { return Checked(value, status, line); };
            std::vector<std::string> row;
            row.push_back(read(device->GetName(status), __LINE__));
            const unsigned channel = read(device->GetChannel(status), __LINE__);
            const unsigned target = read(device->GetTargetId(status), __LINE__);
            row.push_back(std::to_string(channel) + ":" + std::to_string(target));
            row.push_back(DeviceStateText(read(device->GetState(status), __LINE__)));
            row.push_back(
                CapacityText(uint64_t{read(device->GetCapacityBlocks(status), __LINE__)} / 2048));
            std::string rate = " ";
            // Decimal megabytes, rounded down: a rate of 320000000 prints as 320.
            rate += std::to_string(read(device->GetTransferRate(status), __LINE__) / 1000000u);
            rate += " MB/sec ";
            row.push_back(rate);
            row.push_back(BusWidthText(read(device->GetBusWidth(status), __LINE__)));
            rows.push_back(std::move(row));
        }
        PrintLine("    Physical Devices (" + std::to_string(devices.size()) + ")");
        SkipLines(1);
        const std::vector<size_t> widths = {13, 11, 9, 10, 14, 8};
        for (const auto& row : rows) {
            PrintLine(Row(std::string(8, ' '), row, widths));
        }
        SkipLines(2);
    });
}

void CPrintConfiguration::PrintDeviceDetails() {
    Traced(__LINE__, [&] {
        CMOController& controller = Controller(__LINE__);
        ControllerAccess access(&controller);
        CMOStatus status;
        const PhyDeviceList devices =
            Checked(controller.GetPhysicalDevices(status), status, __LINE__);
        std::vector<std::string> lines;
        // Devices keep the order of the controller's list here; the sorting by address applies
        // only to the table's own copy.
        for (CMOPhyDevice* device : devices) {
            auto read = [&](auto value, int line) { return Checked(value, status, line); };
            const unsigned channel = read(device->GetChannel(status), __LINE__);
            const unsigned target = read(device->GetTargetId(status), __LINE__);
            const uint32_t type = read(device->GetDeviceType(status), __LINE__);
            const std::string product = read(device->GetProductId(status), __LINE__);
            const std::string vendor = read(device->GetVendorId(status), __LINE__);
            const std::string firmware = read(device->GetFirmwareRevision(status), __LINE__);
            lines.push_back("        Channel:Target:  " + std::to_string(channel) + ":" +
                            std::to_string(target) + "                Device Type:       " +
                            (type == kDeviceTypeDisk ? "disk" : "other"));
            lines.push_back("        Product ID:      " + PadLeft(product, 16) +
                            "   Vendor ID:         " + vendor);
            lines.push_back("        Firmware Rev:    " + PadRight(firmware, 16) + "   ");
            // Serves as a mark for the print loop below, not as text to draw.
            lines.push_back("");
        }
        PrintLine("    Details on Physical Devices");
        SkipLines(1);
        // Each device's empty line is a skipped one, with the page rule of skipped lines.
        for (const std::string& line : lines) {
            if (line.empty()) {
                // Drawing an empty text instead would differ near the page end: from kLastBodyLine
                // - 1 a skip turns the page, while PrintLine would go on to the last body line.
                SkipLines(1);
            } else {
                PrintLine(line);
            }
        }
        SkipLines(1);
    });
}

void CPrintConfiguration::PrintEnd() {
    PrintLine("END Controller configuration");
    // Footer and page end are called directly because NextPage would also open a new page.
    PrintFooter();
    m_surface.EndPage();
}
