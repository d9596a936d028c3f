#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/MODecimal.h"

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
    explicit CMOWireReader(std::string_view body) : data_(body) {}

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
    void SetFailed() { failed_ = true; }

    // Bytes of the body not read yet.
    std::size_t BytesToRead() const { return data_.size() - pos_; }
    // Offset of the next byte to read.
    std::size_t Position() const { return pos_; }

  private:
    // Most numbers are a few digits right at the position and the writer's line feed: those are
    // read here, inline, from one word of the text; everything else by ReadInteger.
    template <int64_t kMin, int64_t kMax>
    int64_t ReadNumber() {
        static_assert(kMin <= 0 && kMax > 0);
        if constexpr (std::endian::native == std::endian::little) {
            if (!failed_ && data_.size() - pos_ >= 8) {
                uint64_t word = 0;
                std::memcpy(&word, data_.data() + pos_, sizeof word);
                const uint64_t values = word ^ mo_decimal::kZeros;
                const int digits = mo_decimal::LeadingDigits(values);
                // Up to 7 digits, and the line feed in the same word.
                if (digits > 0 && digits < 8 && (values >> (8 * digits) & 0xFF) == ('\n' ^ '0')) {
                    const uint32_t value = mo_decimal::ValueOfDigits(values, digits);
                    if (value <= kMax) {
                        pos_ += static_cast<std::size_t>(digits) + 1;
                        return value;
                    }
                }
            }
        }
        return ReadInteger(kMin, kMax);
    }
    // Reads an optionally signed decimal number and checks it against [min, max].
    int64_t ReadInteger(int64_t min, int64_t max);
    void SkipWhiteSpace();
    // The writer ends every number with a line feed; taking it leaves nothing unread after a
    // message's last field.
    void SkipNumberEnd() {
        if (!AtEnd() && data_[pos_] == '\n') {
            ++pos_;
        }
    }
    // One escape unit, line feeds before it skipped. False at the end of the body.
    bool ReadUnit(char& out);
    bool AtEnd() const { return pos_ >= data_.size(); }
    void Fail() { failed_ = true; }

    std::string_view data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};
