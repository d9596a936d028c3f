#include "framework/MOWireReader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/MOByteScan.h"

namespace {

// White space, looked up instead of compared one by one.
struct WhiteSpaceTable {
    bool isWhiteSpace[256];
    constexpr WhiteSpaceTable() : isWhiteSpace() {
        for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
            isWhiteSpace[static_cast<unsigned char>(c)] = true;
        }
    }
};

constexpr WhiteSpaceTable kWhiteSpace;

bool IsWhiteSpace(char c) {
    return kWhiteSpace.isWhiteSpace[static_cast<unsigned char>(c)];
}

// The value of each hex digit, -1 for every other byte.
struct HexTable {
    int8_t value[256];
    constexpr HexTable() : value() {
        for (int b = 0; b < 256; ++b) {
            value[b] = b >= '0' && b <= '9'   ? static_cast<int8_t>(b - '0')
                       : b >= 'a' && b <= 'f' ? static_cast<int8_t>(b - 'a' + 10)
                       : b >= 'A' && b <= 'F' ? static_cast<int8_t>(b - 'A' + 10)
                                              : int8_t{-1};
        }
    }
};

constexpr HexTable kHex;

// The value of the hex digit at `p`, or -1 for any other byte and at the end.
int HexAt(const char* p, const char* end) {
    return p < end ? kHex.value[static_cast<unsigned char>(*p)] : -1;
}

}  // namespace

void CMOWireReader::SkipWhiteSpace() {
    while (cur_ < end_ && IsWhiteSpace(*cur_)) {
        ++cur_;
    }
}

namespace {

// Any value beyond a 32-bit field is an error, so a magnitude need not grow past this.
constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 33;

// Adds the digits from `p` on to `magnitude`; answers the end of the digits.
const char* AccumulateDigits(const char* p, const char* last, uint64_t& magnitude) {
    for (; p < last; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit > 9) {
            break;
        }
        if (magnitude < kMagnitudeLimit) {
            magnitude = magnitude * 10 + digit;
        }
    }
    return p;
}

// Reads the digits at `p` eight at a time where eight bytes are left: the length of the run of
// digits and its value come from a few word operations instead of a branch per digit.
const char* ReadDigits(const char* p, const char* last, uint64_t& magnitude) {
    magnitude = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (last - p >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            const uint64_t values = word ^ mo_decimal::kZeros;
            const int digits = mo_decimal::LeadingDigits(values);
            if (digits == 0) {
                return p;
            }
            magnitude = mo_decimal::ValueOfDigits(values, digits);
            p += digits;
            return digits < 8 ? p : AccumulateDigits(p, last, magnitude);
        }
    }
    return AccumulateDigits(p, last, magnitude);
}

}  // namespace

mo_wire::ScannedNumber mo_wire::ScanInteger(const char* p, const char* end, int64_t min,
                                            int64_t max) {
    // Writers put a number right where the last field ended; only a peer's may need skipping.
    while (p < end && IsWhiteSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t magnitude = 0;
    const char* const digitsEnd = ReadDigits(p, end, magnitude);
    const int64_t value =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (digitsEnd == p || value < min || value > max) {
        return {kNoNumber, digitsEnd};
    }
    // The writer ends every number with a line feed; taking it leaves nothing unread after a
    // message's last field.
    const char* const next = digitsEnd < end && *digitsEnd == '\n' ? digitsEnd + 1 : digitsEnd;
    return {value, next};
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
    if (!AtEnd() && *cur_ == '+') {
        ++cur_;
    }
    double value = 0;
    const auto result = std::from_chars(cur_, end_, value);
    if (result.ec != std::errc() || result.ptr == cur_) {
        Fail();
        return 0;
    }
    cur_ = result.ptr;
    SkipNumberEnd();
    return value;
}

namespace {

// What the byte after a backslash stands for; 'x' starts a hex escape instead, and a byte without
// a meaning of its own (\" and \\ among them) stands for itself.
struct EscapeTable {
    char meaning[256];
    constexpr EscapeTable() : meaning() {
        for (int b = 0; b < 256; ++b) {
            meaning[b] = static_cast<char>(b);
        }
        const char pairs[][2] = {{'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'},
                                 {'t', '\t'}, {'[', '{'},  {']', '}'}};
        for (const auto& pair : pairs) {
            meaning[static_cast<unsigned char>(pair[0])] = pair[1];
        }
    }
};

constexpr EscapeTable kEscapes;

// Decodes the escape whose backslash came just before `p`. Answers the byte after it, or nullptr
// when the body ends first or \x has no hex digit.
inline const char* DecodeEscape(const char* p, const char* end, char& out) {
    if (p == end) {
        return nullptr;
    }
    const char escaped = *p++;
    if (escaped != 'x') [[likely]] {
        out = kEscapes.meaning[static_cast<unsigned char>(escaped)];
        return p;
    }
    // Up to two hex digits; any other byte, a line feed among them, ends the unit early.
    const int high = HexAt(p, end);
    if (high < 0) {
        return nullptr;
    }
    const int low = HexAt(p + 1, end);
    if (low < 0) {
        out = static_cast<char>(high);
        return p + 1;
    }
    out = static_cast<char>(high * 16 + low);
    return p + 2;
}

#if defined(MO_SCAN_SSE2)
// Strings up to this length are decoded on the stack in whole blocks, then copied into the string
// once: no fill of the string first, no check of the room left for every run.
constexpr std::size_t kBufferedString = 256;

inline void StoreBlock(char* out, __m128i block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
}

// Decodes the characters of a string whose opening quote came just before `p` into `out`, which
// has room for `length` characters and a block more, and answers the byte after the closing
// quote. Answers nullptr where the careful reading must decide: fewer than a block of the body
// left, more or fewer characters than announced, a broken escape.
//
// A block is loaded, stored and scanned once; the escapes in it are then found from its mask
// rather than by scanning again after each, so that one escape waits only for the one before.
const char* DecodeInBlocks(const char* p, const char* end, char* out, std::size_t length) {
    char* const full = out + length;
    constexpr auto kBlock = static_cast<std::ptrdiff_t>(kMOScanBlock);
    while (end - p >= kBlock && out <= full) {
        const char* const block = p;
        const __m128i bytes = mo_scan::Load(block);
        StoreBlock(out, bytes);
        unsigned mask = mo_scan::TextEndMask(bytes);
        if (mask == 0) {
            p += kBlock;
            out += kBlock;
            continue;
        }
        for (;;) {
            // The bytes up to the next byte the mask marks are in place.
            const char* const marked = block + __builtin_ctz(mask);
            out += marked - p;
            p = marked;
            if (out > full) {
                return nullptr;
            }
            const char c = *p;
            if (c == '"') {
                return out == full ? p + 1 : nullptr;
            }
            if (c == '\n' || c == '\f' || c == '\r') {
                ++p;
            } else {
                char decoded = c;
                if (c == '\\') {
                    p = DecodeEscape(p + 1, end, decoded);
                    if (p == nullptr) {
                        return nullptr;
                    }
                } else {
                    ++p;
                }
                if (out == full) {
                    return nullptr;
                }
                *out++ = decoded;
            }
            // The rest of the block moves to where the output now is; an escape that ran past the
            // block's end leaves the next block to the loop.
            const std::ptrdiff_t offset = p - block;
            if (offset >= kBlock) {
                break;
            }
            mask &= ~0u << offset;
            if (mask == 0 || end - p < kBlock) {
                break;
            }
            StoreBlock(out, mo_scan::Load(p));
        }
    }
    return nullptr;
}
#endif

}  // namespace

bool CMOWireReader::ReadUnit(char& out) {
    while (!AtEnd() && *cur_ == '\n') {
        ++cur_;
    }
    if (AtEnd()) {
        return false;
    }
    const char c = *cur_++;
    if (c != '\\') {
        out = c;
        return true;
    }
    const char* const next = DecodeEscape(cur_, end_, out);
    if (next == nullptr) {
        cur_ = end_;
        return false;
    }
    cur_ = next;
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
    if (!AtEnd() && *cur_ != '"') {
        SkipWhiteSpace();
    }
    // Every character takes at least one byte, the quotes two more: a length beyond what is left
    // is a lie, refused before anything is allocated.
    if (AtEnd() || *cur_ != '"' || length > BytesToRead() - 1) {
        Fail();
        return {};
    }
    ++cur_;
    const char* p = cur_;
    const char* const end = end_;
#if defined(MO_SCAN_SSE2)
    if (length <= kBufferedString) {
        char buffer[kBufferedString + kMOScanBlock];
        if (const char* const next = DecodeInBlocks(p, end, buffer, length)) {
            cur_ = next;
            return std::string(buffer, length);
        }
    }
#endif
    // A plain string is taken as it stands, without filling a string first.
    if (FindTextEnd(p, length) == length && length < static_cast<std::size_t>(end - p) &&
        p[length] == '"') {
        cur_ = p + length + 1;
        return std::string(p, length);
    }
    // Otherwise the characters are decoded straight into the string, in runs between escapes
    // and folds.
    std::string text(length, '\0');
    char* out = text.data();
    char* const full = out + length;
    // More characters than announced: reading goes on to the closing quote, then fails.
    bool surplus = false;
    for (;;) {
        const std::size_t room = static_cast<std::size_t>(full - out);
        const std::size_t run =
            CopyTextRun(p, std::min(static_cast<std::size_t>(end - p), room), out);
        p += run;
        out += run;
        if (p == end) {
            cur_ = end_;
            Fail();
            return {};
        }
        const char c = *p;
        if (c == '"') {
            ++p;
            break;
        }
        // Folding between units is not data.
        if (c == '\n' || c == '\f' || c == '\r') {
            ++p;
            continue;
        }
        // An escape, a control byte that stands for itself, or a character past the announced
        // length.
        char decoded = c;
        if (c == '\\') {
            p = DecodeEscape(p + 1, end, decoded);
            if (p == nullptr) {
                cur_ = end_;
                Fail();
                return {};
            }
        } else {
            ++p;
        }
        if (out < full) {
            *out++ = decoded;
        } else {
            surplus = true;
        }
    }
    cur_ = p;
    if (surplus || out != full) {
        Fail();
        return {};
    }
    return text;
}
