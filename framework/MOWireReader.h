#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

    uint16_t ReadU16();
    int16_t ReadI16();
    uint32_t ReadU32();
    int32_t ReadI32();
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
