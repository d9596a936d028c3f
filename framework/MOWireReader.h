#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/MODecimal.h"

namespace mo_wire {

// What a read of a decimal number found: its value and the byte after it, its line feed taken.
// When there are no digits or the value is outside the field's range, `value` is kNoNumber and
// `next` the byte after the sign and digits read.
struct ScannedNumber {
    int64_t value;
    const char* next;
};
inline constexpr int64_t kNoNumber = INT64_MIN;

// Reads an optionally signed decimal number at [p, end) after optional white space and checks it
// against [min, max], which lie within 32 bits. It only reads the text, so that a reader calling it
// may keep its position in a register across the call.
[[gnu::pure]] ScannedNumber ScanInteger(const char* p, const char* end, int64_t min, int64_t max);

}  // namespace mo_wire

// Reads fields of the wire text encoding (see CMOWireWriter) from a received body.
//
// The reader is tolerant where the encoding allows it: numbers and characters skip leading white
// space, line feeds between units are folding and skipped, an unknown escape stands for the
// character after the backslash. It is strict where the data would be wrong: a number without
// digits or out of the field's range, a string without its opening quote, a string with fewer or
// more characters than it announced, a string longer than what is left of the body, or a body
// that ends early puts the reader into its failed state. The failed state is sticky: every later
// read answers 0 or an empty string without consuming anything, so a record reader may read all
// its fields and test IsGood() once at the end.
//
// The reader does not own the bytes; they must outlive it.
class CMOWireReader {
  public:
    CMOWireReader() = default;
    explicit CMOWireReader(std::string_view body)
        : begin_(body.data()), cur_(body.data()), end_(body.data() + body.size()), wordEnd_(end_) {}

    uint16_t ReadU16() { return static_cast<uint16_t>(ReadNumber<0, 0xFFFF>()); }
    int16_t ReadI16() { return static_cast<int16_t>(ReadNumber<-0x8000, 0x7FFF>()); }
    uint32_t ReadU32() { return static_cast<uint32_t>(ReadNumber<0, 0xFFFFFFFF>()); }
    int32_t ReadI32() { return static_cast<int32_t>(ReadNumber<-0x80000000LL, 0x7FFFFFFF>()); }
    float ReadFloat();
    double ReadDouble();
    // One escape unit after optional white space.
    char ReadChar();
    // A counted string; empty when the reader fails.
    std::string ReadString();

    bool IsGood() const { return !failed_; }
    bool Failed() const { return failed_; }
    // Enters the failed state, for a record reader that finds a value it cannot accept.
    void SetFailed() { Fail(); }

    // Bytes of the body not read yet.
    std::size_t BytesToRead() const { return static_cast<std::size_t>(end_ - cur_); }
    // Offset of the next byte to read.
    std::size_t Position() const { return static_cast<std::size_t>(cur_ - begin_); }

  private:
    // Most numbers are a few digits right at the position and the writer's line feed: those are
    // read here, inline, from one word of the text; everything else by mo_wire::ScanInteger,
    // which leaves the reader's fields to this function.
    template <int64_t kMin, int64_t kMax>
    int64_t ReadNumber() {
        static_assert(kMin <= 0 && kMax > 0);
        // Both paths end in one store of the position, and the failed state is tested on the
        // slow one only: a loop of reads then keeps the position in a register instead of
        // reloading it from memory for every number.
        mo_wire::ScannedNumber number{};
        if (!ReadShortNumber(kMax, number)) {
            if (failed_) {
                return 0;
            }
            number = mo_wire::ScanInteger(cur_, end_, kMin, kMax);
        }
        cur_ = number.next;
        if (number.value == mo_wire::kNoNumber) [[unlikely]] {
            Fail();
            return 0;
        }
        return number.value;
    }
    // The usual number: up to 7 digits and the line feed within the next eight bytes, the value
    // not above `max`. Never for a failed reader.
    bool ReadShortNumber(int64_t max, mo_wire::ScannedNumber& number) const {
        if constexpr (std::endian::native == std::endian::little) {
            if (wordEnd_ - cur_ >= 8) [[likely]] {
                uint64_t word = 0;
                std::memcpy(&word, cur_, sizeof word);
                // Digits have bit 4 set and the line feed has not: the first byte without it is
                // where the number ends, found in fewer steps than the digits are checked, so that
                // the next read waits for that alone. The checks below go beside it.
                const std::size_t stop =
                    static_cast<unsigned>(std::countr_zero(~word & 0x1010101010101010u)) / 8;
                const uint64_t values = word ^ mo_decimal::kZeros;
                const int digits = mo_decimal::LeadingDigits(values);
                // Up to 7 digits, and the line feed right after them.
                if (stop >= 1 && stop <= 7 && static_cast<std::size_t>(digits) == stop &&
                    (values >> (8 * stop) & 0xFF) == ('\n' ^ '0')) [[likely]] {
                    const uint32_t value = mo_decimal::ValueOfDigits(values, digits);
                    if (value <= max) [[likely]] {
                        number = {value, cur_ + stop + 1};
                        return true;
                    }
                }
            }
        }
        return false;
    }
    void SkipWhiteSpace();
    // The writer ends every number with a line feed; taking it leaves nothing unread after a
    // message's last field.
    void SkipNumberEnd() {
        if (!AtEnd() && *cur_ == '\n') {
            ++cur_;
        }
    }
    // One escape unit, line feeds before it skipped. False at the end of the body.
    bool ReadUnit(char& out);
    bool AtEnd() const { return cur_ >= end_; }
    void Fail() {
        failed_ = true;
        wordEnd_ = begin_;
    }

    const char* begin_ = nullptr;
    const char* cur_ = nullptr;
    const char* end_ = nullptr;
    // How far an inline number read may look: the body's end, or its start once the reader has
    // failed, so that every later number takes the slow path, which answers 0.
    const char* wordEnd_ = nullptr;
    bool failed_ = false;
};
