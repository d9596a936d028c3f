/*
 * Turns the text description of a board into a BoardModel and back. Each line is split into a
 * keyword and key=value fields, and the keyword picks the reader that checks ranges and fills a
 * fresh model. Rules that span records, such as unique addresses and TIDs shared by no two owners,
 * are checked on the way or after the last line, and only then are missing TIDs handed out and the
 * result moved to the caller. The built-in board goes through the same parser, and the lookups by
 * address and by TID search the finished device list.
 */
#include "platform/board/BoardModel.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "platform/board/RecordFields.h"

namespace {

constexpr size_t kMaxLineLength = 16384;
constexpr uint16_t kMaxTid = 0xFFF;

// Bytes from 0x80 up fail whether char is signed or not: as negative numbers they miss the lower
// bound, as positive ones the upper.
bool IsPrintable(char c) {
    return c >= 0x20 && c < 0x7F;
}

}  // namespace

// One index moves forward through the line and never back. `memory item=1 text="a b"` gives the
// keyword "memory" and the fields item and text, the latter with its blank. Fields are added to
// the map, so the caller passes an empty one; after a failure it still holds the fields read
// before the error.
bool SplitBoardRecord(const std::string& line, std::string& keyword, RecordFieldMap& fields,
                      std::string& error) {
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
    };
    skipBlanks();
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        ++i;
    }
    keyword = line.substr(start, i - start);
    for (;;) {
        skipBlanks();
        if (i >= line.size()) {
            return true;
        }
        size_t keyStart = i;
        while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        // Refuses a key with no equals sign, an empty key, and a blank before the sign: "size = 4"
        // stops at the blank.
        if (i >= line.size() || line[i] != '=' || i == keyStart) {
            error = "expected key=value";
            return false;
        }
        std::string key = line.substr(keyStart, i - keyStart);
        ++i;
        std::string value;
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // Only a quote or a backslash may be escaped. The closing-quote test has already
                // run for this character, so an escaped quote is added to the value and does not
                // end it.
                if (c == '\\') {
                    if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) {
                        error = "bad escape in the value of " + key;
                        return false;
                    }
                    c = line[i++];
                }
                if (!IsPrintable(c)) {
                    error = "unprintable character in the value of " + key;
                    return false;
                }
                value += c;
            }
            // Tells a line that ran out inside the quotes from one that closed them on its last
            // character.
            if (!closed) {
                error = "unterminated text in the value of " + key;
                return false;
            }
            // Without this, `name="a"b=1` would pass as two fields with no blank between them.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                error = "text of " + key + " runs into the next field";
                return false;
            }
        } else {
            // A bare value runs to the next blank and may be empty, which is how an event without
            // data is written.
            size_t valueStart = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                if (!IsPrintable(line[i])) {
                    error = "unprintable character in the value of " + key;
                    return false;
                }
                ++i;
            }
            value = line.substr(valueStart, i - valueStart);
        }
        // emplace keeps the first value and reports the duplicate, so a repeated key is an error
        // and not a silent override.
        if (!fields.emplace(key, value).second) {
            error = "field " + key + " given twice";
            return false;
        }
    }
}

namespace {

// The chain stops at the first field that fails, and the reader leaves the reason in the string it
// was built with. The text limits, such as 24 for the name, apply to the content without its
// quotes.
bool ReadBoard(CRecordFields& r, BoardModel& model) {
    BoardIdentity& id = model.identity;
    return r.Text("name", id.name, 24) && r.Text("version", id.version, 8) &&
           r.Number("serial-format", id.serialFormat, 0, 255) && r.Text("serial", id.serial, 12) &&
           r.Text("vendor", id.vendor, 8) && r.Text("product", id.product, 16) &&
           r.Text("revision", id.revision, 4) &&
           r.Number("channels", model.channels, 1, BoardModel::kMaxChannels) &&
           r.Number("change", model.changeIndicator, 0, UINT32_MAX) && r.Done();
}

bool ReadDevice(CRecordFields& r, BoardDevice& d, std::string& error) {
    // The address has no usable default: a device without one would quietly land on 0:0:0.
    if (!r.Has("channel") || !r.Has("target") || !r.Has("lun")) {
        error = "a device needs channel, target and lun";
        return false;
    }
    // The channel is checked here against the largest board; ParseBoardModel then checks it
    // against this board's own count. A TID may be left out but not given as less than
    // kFirstDeviceTid, which keeps 0 free to mean "not given" for AssignTids.
    return r.Number("channel", d.channel, 0, BoardModel::kMaxChannels - 1) &&
           r.Number("target", d.target, 0, BoardModel::kMaxTargets - 1) &&
           r.Number("lun", d.lun, 0, BoardModel::kMaxLuns - 1) &&
           r.Number("type", d.type, 0, 0x1F) && r.Text("vendor", d.vendor, 8) &&
           r.Text("product", d.product, 16) && r.Text("revision", d.revision, 4) &&
           r.Text("serial", d.serial, 64) && r.Number("blocks", d.blocks, 0, UINT64_MAX) &&
           r.Number("block-size", d.blockSize, 1, 65536) && r.Flag("present", d.present) &&
           r.Flag("started", d.started) && r.Number("queue-depth", d.queueDepth, 0, 255) &&
           r.Number("offset", d.syncOffset, 0, 255) && r.Number("width", d.dataWidth, 0, 255) &&
           r.Number("rate", d.syncRate, 0, 0xFFFFFF) &&
           r.Number("tid", d.tid, BoardModel::kFirstDeviceTid, kMaxTid) &&
           r.Number("wrapper", d.wrapperTid, BoardModel::kFirstDeviceTid, kMaxTid) && r.Done();
}

// Writes a patch over an item that starts out as zeros, so several records can fill different
// parts of one item, and a later record wins where they overlap.
bool ReadMemory(CRecordFields& r, BoardModel& model, std::string& error) {
    // Starts one past the last item; the check below makes sure a real number replaces it before
    // it is used as an index.
    uint32_t item = BoardModel::kMemoryItems;
    uint32_t offset = 0;
    std::string text;
    std::string hex;
    if (!r.Has("item")) {
        error = "memory needs an item";
        return false;
    }
    if (!r.Number("item", item, 0, BoardModel::kMemoryItems - 1) ||
        !r.Number("offset", offset, 0, BoardModel::kMemoryItemBytes) ||
        !r.Text("text", text, BoardModel::kMemoryItemBytes) ||
        !r.Text("hex", hex, 2 * BoardModel::kMemoryItemBytes) || !r.Done()) {
        return false;
    }
    std::vector<uint8_t> bytes(text.begin(), text.end());
    if (!hex.empty()) {
        // An odd digit count would leave half a byte, and text next to hex would leave it unclear
        // which one to store.
        if (!text.empty() || hex.size() % 2 != 0) {
            error = "memory takes either text or an even count of hex digits";
            return false;
        }
        if (!ParseHexBytes(hex, bytes)) {
            error = "memory hex holds a character that is not a hex digit";
            return false;
        }
    }
    // Must come before the copy, which has no bounds of its own. An offset equal to the item size
    // is accepted above but passes here only with no bytes to write.
    if (offset + bytes.size() > BoardModel::kMemoryItemBytes) {
        error = "memory runs past the end of its item";
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), model.memory[item].begin() + offset);
    return true;
}

// Gives devices without TIDs the lowest ones that no device holds. False when none are left.
bool AssignTids(BoardModel& model, std::set<uint16_t>& used) {
    // Shared by all the calls of take and never moved back, as each TID below it is already held.
    // If only kFirstDeviceTid + 1 is in use, the first device gets kFirstDeviceTid and its wrapper
    // kFirstDeviceTid + 2.
    uint16_t next = BoardModel::kFirstDeviceTid;
    auto take = [&](uint16_t& tid) {
        while (used.count(next) != 0) {
            ++next;
        }
        // The search can step to 0x1000, one past the last TID, which means the range is used up.
        if (next > kMaxTid) {
            return false;
        }
        tid = next;
        used.insert(next);
        return true;
    };
    for (BoardDevice& d : model.devices) {
        // TIDs go out in list order, the device before its wrapper, so the same text gives the
        // same numbers each time. A TID that was given is left as it is.
        if ((d.tid == 0 && !take(d.tid)) || (d.wrapperTid == 0 && !take(d.wrapperTid))) {
            return false;
        }
    }
    return true;
}

std::string AddressText(const BoardDevice& d) {
    return std::to_string(d.channel) + ":" + std::to_string(d.target) + ":" + std::to_string(d.lun);
}

}  // namespace

BoardModel::BoardModel() {
    // Each item has its full size from the start; ReadMemory copies into it and FormatBoardModel
    // scans it without resizing.
    for (auto& item : memory) {
        item.assign(kMemoryItemBytes, 0);
    }
}

// Whether the device is present plays no part, so a pulled disk is still found at its address.
// ParseBoardModel uses this to refuse a second device at one address, so at most one can match in
// a parsed model.
const BoardDevice* BoardModel::FindDevice(uint8_t channel, uint8_t target, uint8_t lun) const {
    for (const BoardDevice& d : devices) {
        if (d.channel == channel && d.target == target && d.lun == lun) {
            return &d;
        }
    }
    return nullptr;
}

BoardDevice* BoardModel::FindDevice(uint8_t channel, uint8_t target, uint8_t lun) {
    // as_const picks the const overload; without it this function would call itself forever.
    // Casting const away is sound because the object is not const here.
    return const_cast<BoardDevice*>(std::as_const(*this).FindDevice(channel, target, lun));
}

// Compares the device's own TID and not its wrapper's, so looking up a wrapper TID finds nothing.
const BoardDevice* BoardModel::FindDeviceByTid(uint16_t tid) const {
    for (const BoardDevice& d : devices) {
        if (d.tid == tid) {
            return &d;
        }
    }
    return nullptr;
}

BoardDevice* BoardModel::FindDeviceByTid(uint16_t tid) {
    return const_cast<BoardDevice*>(std::as_const(*this).FindDeviceByTid(tid));
}

// Works on a local model and moves it out at the end, so a failure leaves the caller's model as it
// was.
bool ParseBoardModel(const std::string& text, BoardModel& model, std::string& error) {
    BoardModel parsed;
    std::istringstream in(text);
    std::string line;
    unsigned number = 0;
    bool seenBoard = false;
    bool seenOther = false;
    std::set<uint16_t> usedTids;
    // Returns false so that a caller can report and leave in one statement. The number counts
    // blank and comment lines too, which makes it match the line in the text.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (line.size() > kMaxLineLength) {
            return fail("line too long");
        }
        // Lines that end in CR LF keep the CR after getline; left in place, it would count as an
        // unprintable character in the last value.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        std::string keyword;
        RecordFieldMap fields;
        std::string why;
        if (!SplitBoardRecord(line, keyword, fields, why)) {
            return fail(why);
        }
        // The reader writes its errors to why, which is then passed to fail to gain the line
        // number.
        CRecordFields reader(fields, why);
        if (keyword == "board") {
            // The board record may be left out, but it cannot follow another record: devices are
            // checked against its channel count as they are read.
            if (seenBoard || seenOther) {
                return fail("the board record comes once, first");
            }
            seenBoard = true;
            if (!ReadBoard(reader, parsed)) {
                return fail(why);
            }
            continue;
        }
        seenOther = true;
        if (keyword == "device") {
            if (parsed.devices.size() == BoardModel::kMaxDevices) {
                return fail("more than " + std::to_string(BoardModel::kMaxDevices) + " devices");
            }
            BoardDevice device;
            if (!ReadDevice(reader, device, why)) {
                return fail(why);
            }
            // With channels=2, a device on channel 2 is within the general limit but refused here,
            // since the channels count from 0.
            if (device.channel >= parsed.channels) {
                return fail("device " + AddressText(device) +
                            " is on a channel the board does not have");
            }
            if (parsed.FindDevice(device.channel, device.target, device.lun) != nullptr) {
                return fail("a second device at " + AddressText(device));
            }
            // Zero means no TID was given, so many devices may have it. One set covers both roles,
            // so a device whose own TID equals its wrapper's is refused as well.
            for (uint16_t tid : {device.tid, device.wrapperTid}) {
                if (tid != 0 && !usedTids.insert(tid).second) {
                    return fail("TID " + std::to_string(tid) + " given twice");
                }
            }
            parsed.devices.push_back(device);
        } else if (keyword == "memory") {
            if (!ReadMemory(reader, parsed, why)) {
                return fail(why);
            }
        } else if (IsBoardPagesRecord(keyword)) {
            // These records fill the pages part of the model and have a reader of their own; the
            // battery line of the built-in board is one of them.
            if (!ReadBoardPagesRecord(keyword, fields, parsed.pages, why)) {
                return fail(why);
            }
        } else {
            return fail("unknown record " + keyword);
        }
    }
    // The tree is checked once all arrays are known. Errors from here on concern the whole text
    // and carry no line number.
    if (!CheckArrayTree(parsed.pages, error)) {
        return false;
    }
    // Arrays and devices share one TID space.
    for (const BoardArray& a : parsed.pages.arrays) {
        if (!usedTids.insert(a.tid).second) {
            error = "TID " + RecordHex(a.tid) + " names both a device and an array";
            return false;
        }
    }
    // Has to follow the loop over the arrays: run earlier, it could give a device a TID that an
    // array already holds.
    if (!AssignTids(parsed, usedTids)) {
        error = "no TIDs left for the devices";
        return false;
    }
    model = std::move(parsed);
    return true;
}

// The records come out in an order ParseBoardModel accepts, the board first. TIDs are written out,
// so a saved model gets the same ones back and does not depend on a new assignment.
std::string FormatBoardModel(const BoardModel& model) {
    std::ostringstream out;
    const BoardIdentity& id = model.identity;
    out << "board name=" << QuoteRecordText(id.name) << " version=" << QuoteRecordText(id.version)
        << " serial-format=" << unsigned{id.serialFormat}
        << " serial=" << QuoteRecordText(id.serial) << " vendor=" << QuoteRecordText(id.vendor)
        << " product=" << QuoteRecordText(id.product)
        << " revision=" << QuoteRecordText(id.revision) << " channels=" << model.channels
        << " change=" << model.changeIndicator << "\n";
    for (const BoardDevice& d : model.devices) {
        out << "device channel=" << unsigned{d.channel} << " target=" << unsigned{d.target}
            << " lun=" << unsigned{d.lun} << " type=" << unsigned{d.type}
            << " vendor=" << QuoteRecordText(d.vendor) << " product=" << QuoteRecordText(d.product)
            << " revision=" << QuoteRecordText(d.revision)
            << " serial=" << QuoteRecordText(d.serial) << " blocks=" << d.blocks
            << " block-size=" << d.blockSize << " present=" << (d.present ? "yes" : "no")
            << " started=" << (d.started ? "yes" : "no") << " queue-depth=" << d.queueDepth
            << " offset=" << unsigned{d.syncOffset} << " width=" << unsigned{d.dataWidth}
            << " rate=" << d.syncRate << " tid=" << RecordHex(d.tid)
            << " wrapper=" << RecordHex(d.wrapperTid) << "\n";
    }
    for (uint32_t item = 0; item < BoardModel::kMemoryItems; ++item) {
        const std::vector<uint8_t>& bytes = model.memory[item];
        auto first = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
        // An item of zeros needs no record, as a new model starts with zeros.
        if (first == bytes.end()) {
            continue;
        }
        // The reverse iterator's base points one past the last non-zero byte, so subtracting first
        // gives the length. With non-zero bytes at 3 and 5 only, base is at 6 and three bytes are
        // written from offset 3, the zero between them included.
        auto last = std::find_if(bytes.rbegin(), bytes.rend(), [](uint8_t b) { return b != 0; });
        out << "memory item=" << item << " offset=" << RecordHex(first - bytes.begin())
            << " hex=" << FormatHexBytes(&*first, last.base() - first) << "\n";
    }
    out << FormatBoardPages(model.pages);
    return out.str();
}

BoardModel DefaultBoardModel() {
    static const char* kDefault = R"(# The built-in board: four channels, six disks and a tape.
# Controller memory item 1 starts with its own size and holds the BIOS signature block
# ("vOvSiG", version 4 "1B" at bytes 25-27); the serial text is in item 3.
board name="QX5711-AB" version="VX10" serial-format=2 serial="TB1000000001" vendor="HALVEX" product="Tarvo RAID" revision="VX10" channels=4
device channel=0 target=0 lun=0 vendor="HALVEX" product="HD-9100" revision="0103" serial="HX00A1000001" blocks=17783240
device channel=0 target=1 lun=0 vendor="HALVEX" product="HD-9100" revision="0103" serial="HX00A1000002" blocks=17783240
device channel=0 target=2 lun=0 vendor="HALVEX" product="HD-9100" revision="0103" serial="HX00A1000003" blocks=17783240
device channel=1 target=0 lun=0 vendor="HALVEX" product="HD-18200" revision="0201" serial="HX00B2000001" blocks=35566480
device channel=1 target=1 lun=0 vendor="HALVEX" product="HD-18200" revision="0201" serial="HX00B2000002" blocks=35566480
device channel=2 target=0 lun=0 vendor="HALVEX" product="HD-36400" revision="0301" serial="HX00C3000001" blocks=71132960
device channel=3 target=5 lun=0 type=1 vendor="HALVEX" product="DAT-24" revision="0100" serial="HX00T4000001"
memory item=1 offset=0 hex=00100000
memory item=1 offset=0x200 hex=764f7653694700000000000000000000000000000000000000043142
memory item=3 offset=0x80 text="TB1000000001"
battery installed=1735689600
)";
    // The text gives no TIDs, so AssignTids hands them out in the order of the device lines.
    BoardModel model;
    std::string error;
    ParseBoardModel(kDefault, model, error);
    return model;
}

// Reads channel:target:lun, where each limit is the highest value allowed.
bool ParseDeviceAddress(const std::string& text, uint8_t& channel, uint8_t& target, uint8_t& lun) {
    uint64_t parts[3] = {};
    const uint64_t limits[3] = {BoardModel::kMaxChannels - 1, BoardModel::kMaxTargets - 1,
                                BoardModel::kMaxLuns - 1};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        // The last part takes the rest of the text, so in "0:1:0:2" it is "0:2", which is no
        // number, and the address is refused. A missing colon ends the search with npos.
        size_t end = i < 2 ? text.find(':', start) : text.size();
        if (end == std::string::npos ||
            !ParseRecordNumber(text.substr(start, end - start), limits[i], parts[i])) {
            return false;
        }
        start = end + 1;
    }
    // The outputs are set only after the three parts have passed, so a bad address leaves them
    // untouched.
    channel = static_cast<uint8_t>(parts[0]);
    target = static_cast<uint8_t>(parts[1]);
    lun = static_cast<uint8_t>(parts[2]);
    return true;
}
