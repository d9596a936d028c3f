#include "framework/MOWireWriter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "framework/MOByteScan.h"
#include "framework/MODecimal.h"

namespace {

// Lines hold at most this many columns.
constexpr uint32_t kLineWidth = 80;

// Room for the longest number text and its line feed.
constexpr std::size_t kNumberRoom = 40;

// Room for one step of a string, with slack: a run of plain bytes as long as a line, then one
// escape unit copied as its 4 bytes, and a fold.
constexpr std::size_t kStringStepRoom = kLineWidth + 2 * kMOScanBlock;

// A string this short cannot reach the end of its line: at 4 columns a byte after the length and
// the opening quote, its closing quote still lands before column 80.
constexpr std::size_t kFoldFree = (kLineWidth - 3) / 4;

// The escape unit of every byte, looked up instead of branched on. The text is always 4 bytes,
// so that a unit is copied with one fixed-size move whatever its length.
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

// A string's quotes, which are not the escape unit of the quote byte.
constexpr Unit kQuote = {{'"', 0, 0, 0}, 1};

const Unit& UnitOf(char byte) {
    return kUnits.units[static_cast<unsigned char>(byte)];
}

// Puts one unit at `out` on a line at `column`, folding first when it would pass the line's end.
// Answers the end of what was written. `out` has room for a fold and 4 bytes.
// The unit's text is 4 bytes whatever its length.
char* PutUnitAt(char* out, uint32_t& column, const char* text, uint32_t length) {
    column += length;
    if (column > kLineWidth) {
        *out++ = '\n';
        column = length;
    }
    std::memcpy(out, text, 4);
    return out + length;
}

// Writes a number's text by std::to_chars and a line feed at `out`, which has room for
// kNumberRoom bytes; answers the end.
template <typename Value, typename... Format>
char* PutChars(char* out, Value value, Format... format) {
    char* const end = std::to_chars(out, out + kNumberRoom - 1, value, format...).ptr;
    *end = '\n';
    return end + 1;
}

// Writes the decimal text of `value` and a line feed at `out`, which has room for kNumberRoom
// bytes; answers the end. The digits are made in one word and stored at once.
char* PutDecimal(char* out, uint32_t value) {
    if constexpr (std::endian::native != std::endian::little) {
        return PutChars(out, value);
    }
    if (value < 10) {
        out[0] = static_cast<char>('0' + value);
        out[1] = '\n';
        return out + 2;
    }
    constexpr uint32_t kEightDigits = 100000000;
    if (value >= kEightDigits) [[unlikely]] {
        const uint32_t head = value / kEightDigits;
        if (head >= 10) {
            *out++ = static_cast<char>('0' + head / 10);
        }
        *out++ = static_cast<char>('0' + head % 10);
        const uint64_t text = mo_decimal::EightDigits(value % kEightDigits) + mo_decimal::kZeros;
        std::memcpy(out, &text, sizeof text);
        out[8] = '\n';
        return out + 9;
    }
    // The leading zeros are the lowest bytes; they are shifted out.
    const int length = mo_decimal::DigitCount(value);
    uint64_t text = (mo_decimal::EightDigits(value) + mo_decimal::kZeros) >> (8 * (8 - length));
    if (length < 8) {
        text |= uint64_t{'\n'} << (8 * length);
        std::memcpy(out, &text, sizeof text);
        return out + length + 1;
    }
    std::memcpy(out, &text, sizeof text);
    out[8] = '\n';
    return out + 9;
}

}  // namespace

CMOWireWriter::CMOWireWriter(std::string initial) {
    WriteRaw(initial);
}

CMOWireWriter::CMOWireWriter(CMOWireWriter&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      column_(std::exchange(other.column_, 0)) {}

CMOWireWriter& CMOWireWriter::operator=(CMOWireWriter&& other) noexcept {
    buffer_ = std::move(other.buffer_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    column_ = std::exchange(other.column_, 0);
    copy_.clear();
    return *this;
}

void CMOWireWriter::Reset(std::string_view initial) {
    size_ = 0;
    column_ = 0;
    WriteRaw(initial);
}

void CMOWireWriter::Reserve(std::size_t bytes) {
    Room(bytes);
}

void CMOWireWriter::Grow(std::size_t more) {
    // Doubling keeps a growing body from being copied more than a few times; the first step is
    // big enough for a typical record, so that most bodies are allocated once.
    constexpr std::size_t kFirstCapacity = 1024;
    const std::size_t capacity = std::max({size_ + more, 2 * capacity_, kFirstCapacity});
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) {
        std::memcpy(grown.get(), buffer_.get(), size_);
    }
    buffer_ = std::move(grown);
    capacity_ = capacity;
}

const std::string& CMOWireWriter::Data() const {
    copy_.assign(View());
    return copy_;
}

template <typename Format>
void CMOWireWriter::PutNumber(Format format) {
    if (capacity_ - size_ < kNumberRoom) [[unlikely]] {
        // Apart, so that the common case calls nothing and saves no registers.
        return GrowAndPutNumber(format);
    }
    size_ = static_cast<std::size_t>(format(buffer_.get() + size_) - buffer_.get());
    column_ = 1;
}

template <typename Format>
void CMOWireWriter::GrowAndPutNumber(Format format) {
    Grow(kNumberRoom);
    PutNumber(format);
}

void CMOWireWriter::WriteU16(uint16_t value) {
    WriteU32(value);
}

void CMOWireWriter::WriteI16(int16_t value) {
    WriteI32(value);
}

void CMOWireWriter::WriteU32(uint32_t value) {
    PutNumber([value](char* out) { return PutDecimal(out, value); });
}

void CMOWireWriter::WriteI32(int32_t value) {
    PutNumber([value](char* out) { return PutChars(out, value); });
}

void CMOWireWriter::WriteFloat(float value) {
    WriteDouble(value);
}

void CMOWireWriter::WriteDouble(double value) {
    // Not printf: the text must not follow the process's locale.
    PutNumber(
        [value](char* out) { return PutChars(out, value, std::chars_format::scientific, 16); });
}

void CMOWireWriter::PutUnit(const char* text, uint32_t length) {
    char* const out = Room(8);
    size_ = static_cast<std::size_t>(PutUnitAt(out, column_, text, length) - buffer_.get());
}

void CMOWireWriter::WriteChar(char value) {
    const Unit& unit = UnitOf(value);
    PutUnit(unit.text, unit.length);
}

void CMOWireWriter::WriteString(std::string_view text) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
        text = text.substr(0, std::numeric_limits<uint32_t>::max());
    }
    // Room for the length, the quotes and mostly plain text: its bytes and a fold per line.
    // Escapes make more room as they come.
    char* out = Room(kNumberRoom + text.size() + text.size() / (kLineWidth - 2) + kStringStepRoom);
    out = PutDecimal(out, static_cast<uint32_t>(text.size()));
    // After a number the column is 1, so the opening quote never folds.
    char* const line = out;
    *out++ = '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    if (text.size() <= kFoldFree) {
        // Every unit and the closing quote stay within the line, and within the room made.
        while (p < end) {
            const std::size_t run = CopyPlainRun(p, static_cast<std::size_t>(end - p), out);
            p += run;
            out += run;
            if (p < end) {
                const Unit& unit = UnitOf(*p++);
                std::memcpy(out, unit.text, sizeof unit.text);
                out += unit.length;
            }
        }
        *out++ = '"';
        size_ = static_cast<std::size_t>(out - buffer_.get());
        column_ = 1 + static_cast<uint32_t>(out - line);
        return;
    }
    uint32_t column = 2;
    char* limit = buffer_.get() + capacity_;
    while (p < end) {
        if (static_cast<std::size_t>(limit - out) < kStringStepRoom) [[unlikely]] {
            size_ = static_cast<std::size_t>(out - buffer_.get());
            Grow(static_cast<std::size_t>(end - p) + kStringStepRoom);
            out = buffer_.get() + size_;
            limit = buffer_.get() + capacity_;
        }
        // A run of bytes that stand for themselves goes out at once, as far as the line allows.
        const std::size_t room = column < kLineWidth ? kLineWidth - column : 0;
        const std::size_t run =
            CopyPlainRun(p, std::min(static_cast<std::size_t>(end - p), room), out);
        p += run;
        out += run;
        column += static_cast<uint32_t>(run);
        // Then the byte that ended the run: an escape, or the first one of the next line.
        if (p < end) {
            const Unit& unit = UnitOf(*p++);
            out = PutUnitAt(out, column, unit.text, unit.length);
        }
    }
    // A step leaves room for the closing quote.
    out = PutUnitAt(out, column, kQuote.text, kQuote.length);
    size_ = static_cast<std::size_t>(out - buffer_.get());
    column_ = column;
}

void CMOWireWriter::WriteRaw(std::string_view bytes) {
    char* const out = Room(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(out, bytes.data(), bytes.size());
    }
    size_ += bytes.size();
}

void CMOWireWriter::Overwrite(std::size_t offset, std::string_view bytes) {
    if (offset <= size_ && bytes.size() <= size_ - offset && !bytes.empty()) {
        std::memcpy(buffer_.get() + offset, bytes.data(), bytes.size());
    }
}
