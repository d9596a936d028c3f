#include "framework/MOWireReader.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Byte classes, looked up instead of compared one by one.
enum : uint8_t { kWhiteSpace = 1, kStopsRun = 2 };

struct ClassTable {
    uint8_t classes[256];
    constexpr ClassTable() : classes() {
        for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
            classes[static_cast<unsigned char>(c)] |= kWhiteSpace;
        }
        // Inside a string these end a run of bytes that are whole units by themselves: an escape,
        // the closing quote, folding.
        for (const char c : {'\\', '"', '\n', '\f', '\r'}) {
            classes[static_cast<unsigned char>(c)] |= kStopsRun;
        }
    }
};

constexpr ClassTable kClasses;

bool Is(char c, uint8_t byteClass) {
    return (kClasses.classes[static_cast<unsigned char>(c)] & byteClass) != 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

void CMOWireReader::SkipWhiteSpace() {
    const std::size_t size = data_.size();
    while (pos_ < size && Is(data_[pos_], kWhiteSpace)) {
        ++pos_;
    }
}

int64_t CMOWireReader::ReadInteger(int64_t min, int64_t max) {
    if (failed_) {
        return 0;
    }
    // Writers put a number right where the last field ended; only a peer's may need skipping.
    if (!AtEnd() && Is(data_[pos_], kWhiteSpace)) {
        SkipWhiteSpace();
    }
    bool negative = false;
    if (!AtEnd() && (data_[pos_] == '-' || data_[pos_] == '+')) {
        negative = data_[pos_] == '-';
        ++pos_;
    }
    // Any value beyond a 32-bit field is an error, so the magnitude need not grow past this.
    constexpr int64_t kLimit = int64_t{1} << 33;
    int64_t magnitude = 0;
    const char* const first = data_.data() + pos_;
    const char* const last = data_.data() + data_.size();
    const char* p = first;
    for (; p < last; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit > 9) {
            break;
        }
        if (magnitude < kLimit) {
            magnitude = magnitude * 10 + digit;
        }
    }
    const std::size_t digits = static_cast<std::size_t>(p - first);
    pos_ += digits;
    const int64_t value = negative ? -magnitude : magnitude;
    if (digits == 0 || value < min || value > max) {
        Fail();
        return 0;
    }
    SkipNumberEnd();
    return value;
}

uint16_t CMOWireReader::ReadU16() {
    return static_cast<uint16_t>(ReadInteger(0, std::numeric_limits<uint16_t>::max()));
}

int16_t CMOWireReader::ReadI16() {
    return static_cast<int16_t>(
        ReadInteger(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

uint32_t CMOWireReader::ReadU32() {
    return static_cast<uint32_t>(ReadInteger(0, std::numeric_limits<uint32_t>::max()));
}

int32_t CMOWireReader::ReadI32() {
    return static_cast<int32_t>(
        ReadInteger(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

float CMOWireReader::ReadFloat() {
    const double value = ReadDouble();
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        Fail();
        return 0;
    }
    return static_cast<float>(value);
}

double CMOWireReader::ReadDouble() {
    if (failed_) {
        return 0;
    }
    SkipWhiteSpace();
    // from_chars reads the same text whatever the process's locale is (the applet's may write
    // decimal commas), but takes no leading plus.
    if (!AtEnd() && data_[pos_] == '+') {
        ++pos_;
    }
    double value = 0;
    const char* begin = data_.data() + pos_;
    const auto result = std::from_chars(begin, data_.data() + data_.size(), value);
    if (result.ec != std::errc() || result.ptr == begin) {
        Fail();
        return 0;
    }
    pos_ += static_cast<std::size_t>(result.ptr - begin);
    SkipNumberEnd();
    return value;
}

bool CMOWireReader::ReadUnit(char& out) {
    while (!AtEnd() && data_[pos_] == '\n') {
        ++pos_;
    }
    if (AtEnd()) {
        return false;
    }
    const char c = data_[pos_++];
    if (c != '\\') {
        out = c;
        return true;
    }
    if (AtEnd()) {
        return false;
    }
    const char escaped = data_[pos_++];
    switch (escaped) {
        case 'b':
            out = '\b';
            return true;
        case 'f':
            out = '\f';
            return true;
        case 'n':
            out = '\n';
            return true;
        case 'r':
            out = '\r';
            return true;
        case 't':
            out = '\t';
            return true;
        case '[':
            out = '{';
            return true;
        case ']':
            out = '}';
            return true;
        case 'x':
            break;
        default:
            // \" and \\ as well as any unknown escape: the character itself.
            out = escaped;
            return true;
    }
    // Up to two hex digits; a line feed ends the unit early.
    int value = 0;
    int digits = 0;
    while (digits < 2 && !AtEnd() && data_[pos_] != '\n') {
        const int digit = HexValue(data_[pos_]);
        if (digit < 0) {
            break;
        }
        value = value * 16 + digit;
        ++pos_;
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    out = static_cast<char>(value);
    return true;
}

char CMOWireReader::ReadChar() {
    if (failed_) {
        return 0;
    }
    SkipWhiteSpace();
    char c = 0;
    if (!ReadUnit(c)) {
        Fail();
        return 0;
    }
    return c;
}

std::string CMOWireReader::ReadString() {
    const uint32_t length = ReadU32();
    if (failed_) {
        return {};
    }
    SkipWhiteSpace();
    // Every character takes at least one byte, the quotes two more: a length beyond what is left
    // is a lie, refused before anything is allocated.
    if (AtEnd() || data_[pos_] != '"' || length > BytesToRead() - 1) {
        Fail();
        return {};
    }
    ++pos_;
    std::string text;
    text.reserve(length);
    for (;;) {
        // Folding between units is not data.
        while (!AtEnd() && (data_[pos_] == '\n' || data_[pos_] == '\f' || data_[pos_] == '\r')) {
            ++pos_;
        }
        if (AtEnd()) {
            Fail();
            return {};
        }
        if (data_[pos_] == '"') {
            ++pos_;
            break;
        }
        // A run of bytes that stand for themselves is taken at once.
        std::size_t end = pos_;
        const std::size_t size = data_.size();
        while (end < size && !Is(data_[end], kStopsRun)) {
            ++end;
        }
        if (end > pos_) {
            const std::size_t room = length - text.size();
            const std::size_t run = end - pos_;
            text.append(data_.data() + pos_, run < room ? run : room);
            // More characters than announced: keep reading to the closing quote, then fail.
            if (run > room) {
                failed_ = true;
            }
            pos_ = end;
            continue;
        }
        char c = 0;
        if (!ReadUnit(c)) {
            Fail();
            return {};
        }
        // More characters than announced: keep reading to the closing quote, then fail.
        if (text.size() < length) {
            text.push_back(c);
        } else {
            failed_ = true;
        }
    }
    if (failed_ || text.size() != length) {
        Fail();
        return {};
    }
    return text;
}
