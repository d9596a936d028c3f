#include "framework/MOWireWriter.h"

#include <charconv>
#include <limits>

namespace {

// Lines hold at most this many columns.
constexpr uint32_t kLineWidth = 80;

template <typename Integer>
std::string_view Digits(Integer value, char (&buffer)[24]) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// A byte that is its own escape unit.
bool IsPlain(unsigned char byte) {
    return byte >= 0x21 && byte <= 0x7E && byte != '"' && byte != '\\' && byte != '{' &&
           byte != '}';
}

}  // namespace

CMOWireWriter::CMOWireWriter(std::string initial) : data_(std::move(initial)) {}

void CMOWireWriter::WriteNumber(std::string_view digits) {
    data_.append(digits);
    data_.push_back('\n');
    column_ = 1;
}

void CMOWireWriter::WriteU16(uint16_t value) {
    char buffer[24];
    WriteNumber(Digits(value, buffer));
}

void CMOWireWriter::WriteI16(int16_t value) {
    char buffer[24];
    WriteNumber(Digits(value, buffer));
}

void CMOWireWriter::WriteU32(uint32_t value) {
    char buffer[24];
    WriteNumber(Digits(value, buffer));
}

void CMOWireWriter::WriteI32(int32_t value) {
    char buffer[24];
    WriteNumber(Digits(value, buffer));
}

void CMOWireWriter::WriteFloat(float value) {
    WriteDouble(value);
}

void CMOWireWriter::WriteDouble(double value) {
    // Not printf: the text must not follow the process's locale.
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 16);
    WriteNumber(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void CMOWireWriter::WriteChar(char value) {
    WriteUnit(static_cast<unsigned char>(value));
}

void CMOWireWriter::WriteString(std::string_view text) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
        text = text.substr(0, std::numeric_limits<uint32_t>::max());
    }
    WriteU32(static_cast<uint32_t>(text.size()));
    Put("\"", 1);
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of bytes that stand for themselves goes out at once, as far as the line allows.
        std::size_t end = i;
        const std::size_t room = column_ < kLineWidth ? kLineWidth - column_ : 0;
        while (end < text.size() && end - i < room &&
               IsPlain(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        if (end > i) {
            data_.append(text.data() + i, end - i);
            column_ += static_cast<uint32_t>(end - i);
            i = end;
            continue;
        }
        WriteUnit(static_cast<unsigned char>(text[i++]));
    }
    Put("\"", 1);
}

void CMOWireWriter::WriteRaw(std::string_view bytes) {
    data_.append(bytes);
}

void CMOWireWriter::WriteUnit(unsigned char byte) {
    char unit[4] = {'\\', 0, 0, 0};
    switch (byte) {
        case 0x08:
            unit[1] = 'b';
            return Put(unit, 2);
        case 0x09:
            unit[1] = 't';
            return Put(unit, 2);
        case 0x0A:
            unit[1] = 'n';
            return Put(unit, 2);
        case 0x0C:
            unit[1] = 'f';
            return Put(unit, 2);
        case 0x0D:
            unit[1] = 'r';
            return Put(unit, 2);
        case '"':
        case '\\':
            unit[1] = static_cast<char>(byte);
            return Put(unit, 2);
        case '{':
            unit[1] = '[';
            return Put(unit, 2);
        case '}':
            unit[1] = ']';
            return Put(unit, 2);
        default:
            break;
    }
    if (IsPlain(byte)) {
        unit[0] = static_cast<char>(byte);
        return Put(unit, 1);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    unit[1] = 'x';
    unit[2] = kHex[byte >> 4];
    unit[3] = kHex[byte & 0x0F];
    Put(unit, 4);
}

void CMOWireWriter::Put(const char* unit, uint32_t length) {
    column_ += length;
    if (column_ > kLineWidth) {
        data_.push_back('\n');
        column_ = length;
    }
    data_.append(unit, length);
}
