#include "framework/MOWireWriter.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

// Lines hold at most this many columns.
constexpr uint32_t kLineWidth = 80;

// Room for the longest number text and its line feed.
constexpr std::size_t kNumberRoom = 40;

// The escape unit of every byte, looked up instead of branched on.
struct Unit {
    char text[4];
    uint8_t length;
};

constexpr Unit MakeUnit(unsigned char byte) {
    const char named = byte == 0x08   ? 'b'
                       : byte == 0x09 ? 't'
                       : byte == 0x0A ? 'n'
                       : byte == 0x0C ? 'f'
                       : byte == 0x0D ? 'r'
                       : byte == '"'  ? '"'
                       : byte == '\\' ? '\\'
                       : byte == '{'  ? '['
                       : byte == '}'  ? ']'
                                      : 0;
    if (named != 0) {
        return {{'\\', named, 0, 0}, 2};
    }
    if (byte >= 0x21 && byte <= 0x7E) {
        return {{static_cast<char>(byte), 0, 0, 0}, 1};
    }
    constexpr char kHex[] = "0123456789abcdef";
    return {{'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]}, 4};
}

struct UnitTable {
    Unit units[256];
    constexpr UnitTable() : units() {
        for (int b = 0; b < 256; ++b) {
            units[b] = MakeUnit(static_cast<unsigned char>(b));
        }
    }
};

constexpr UnitTable kUnits;

const Unit& UnitOf(char byte) {
    return kUnits.units[static_cast<unsigned char>(byte)];
}

// A byte that is its own escape unit.
bool IsPlain(char byte) {
    return UnitOf(byte).length == 1;
}

}  // namespace

CMOWireWriter::CMOWireWriter(std::string initial) : data_(std::move(initial)) {}

template <typename Value, typename... Format>
void CMOWireWriter::WriteNumber(Value value, Format... format) {
    char text[kNumberRoom];
    char* end = std::to_chars(text, text + sizeof text - 1, value, format...).ptr;
    *end++ = '\n';
    Grow(kNumberRoom);
    data_.append(text, static_cast<std::size_t>(end - text));
    column_ = 1;
}

void CMOWireWriter::Reserve(std::size_t more) {
    // Doubling keeps a growing body from being copied more than a few times; the first step is
    // big enough for a typical record, so that most bodies are allocated once.
    constexpr std::size_t kFirstCapacity = 1024;
    data_.reserve(std::max({data_.size() + more, 2 * data_.capacity(), kFirstCapacity}));
}

inline void CMOWireWriter::Put(const char* unit, uint32_t length) {
    column_ += length;
    if (column_ > kLineWidth) {
        data_.push_back('\n');
        column_ = length;
    }
    data_.append(unit, length);
}

void CMOWireWriter::WriteU16(uint16_t value) {
    WriteNumber(value);
}

void CMOWireWriter::WriteI16(int16_t value) {
    WriteNumber(value);
}

void CMOWireWriter::WriteU32(uint32_t value) {
    WriteNumber(value);
}

void CMOWireWriter::WriteI32(int32_t value) {
    WriteNumber(value);
}

void CMOWireWriter::WriteFloat(float value) {
    WriteDouble(value);
}

void CMOWireWriter::WriteDouble(double value) {
    // Not printf: the text must not follow the process's locale.
    WriteNumber(value, std::chars_format::scientific, 16);
}

void CMOWireWriter::WriteChar(char value) {
    Grow(5);
    Put(UnitOf(value).text, UnitOf(value).length);
}

void CMOWireWriter::WriteString(std::string_view text) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
        text = text.substr(0, std::numeric_limits<uint32_t>::max());
    }
    WriteU32(static_cast<uint32_t>(text.size()));
    // Mostly plain text: its bytes, a fold per line and the quotes. Escapes grow it further.
    Grow(text.size() + text.size() / (kLineWidth - 2) + 4);
    Put("\"", 1);
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // A run of bytes that stand for themselves goes out at once, as far as the line allows.
        const std::size_t room = column_ < kLineWidth ? kLineWidth - column_ : 0;
        const char* const limit = end - p < static_cast<std::ptrdiff_t>(room) ? end : p + room;
        const char* run = p;
        while (run < limit && IsPlain(*run)) {
            ++run;
        }
        if (run > p) {
            data_.append(p, static_cast<std::size_t>(run - p));
            column_ += static_cast<uint32_t>(run - p);
            p = run;
            continue;
        }
        const Unit& unit = UnitOf(*p++);
        Put(unit.text, unit.length);
    }
    Put("\"", 1);
}

void CMOWireWriter::WriteRaw(std::string_view bytes) {
    data_.append(bytes);
}
