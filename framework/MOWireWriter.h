#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/MODecimal.h"

// Writes fields in the system's wire text encoding into a growing byte buffer.
//
// Fields carry no names or separators; the reader must know the sequence of types.
//   integers:   decimal digits ("-" for a negative signed value), then a line feed;
//   floats:     scientific notation with 16 digits after the point, then a line feed;
//   character:  one escape unit;
//   string:     its byte length as a u32 number, then '"', one escape unit per byte, '"'.
// Escape units: printable bytes 0x21-0x7E stand for themselves, except '"' '\' '{' '}' which
// become \" \\ \[ \]; backspace, tab, line feed, form feed and return become \b \t \n \f \r; every
// other byte (the space included) becomes \x and two lower-case hex digits.
//
// Lines are folded before column 80: a unit that would pass it goes, whole, to a new line. The
// column counter starts at 0 and is 1 after every number. Readers skip the folding line feeds, so
// the fold is invisible to the data, but both sides must produce the same bytes.
//
// Fields are formatted straight into the buffer, which the writer owns and keeps ahead of what was
// written, so that no field needs a temporary or an append of its own.
class CMOWireWriter {
  public:
    // Starts with `initial` already in the buffer (e.g. a frame's length placeholder), which does
    // not count towards the column.
    explicit CMOWireWriter(std::string initial = {});

    CMOWireWriter(const CMOWireWriter&) = delete;
    CMOWireWriter& operator=(const CMOWireWriter&) = delete;
    // A moved-from writer is empty.
    CMOWireWriter(CMOWireWriter&& other) noexcept;
    CMOWireWriter& operator=(CMOWireWriter&& other) noexcept;

    // Starts afresh with `initial` in the buffer and the column at 0, keeping the memory.
    void Reset(std::string_view initial);
    // Makes room for at least `bytes` more bytes at once, for a caller that knows roughly how
    // much it will write.
    void Reserve(std::size_t bytes);

    void WriteU16(uint16_t value);
    void WriteI16(int16_t value);
    void WriteU32(uint32_t value) {
        if (capacity_ - size_ < kNumberRoom) [[unlikely]] {
            return GrowAndWriteU32(value);
        }
        size_ = static_cast<std::size_t>(mo_decimal::PutDecimal(buffer_.get() + size_, value) -
                                         buffer_.get());
        column_ = 1;
    }
    void WriteI32(int32_t value);
    void WriteFloat(float value);
    void WriteDouble(double value);
    // One byte as one escape unit (the status record's flag).
    void WriteChar(char value);
    // A byte string of at most 0xFFFFFFFF bytes; a longer one is cut there, so that the announced
    // length always matches what follows.
    void WriteString(std::string_view text);

    // Appends bytes as they are, outside the encoding (a forwarded body). The column is not
    // touched.
    void WriteRaw(std::string_view bytes);
    // Appends fields that this encoding wrote before, elsewhere, and takes the column they ended
    // at. Their first unit must be a number, which never folds and sets the column, so that the
    // bytes are the same whatever column they are appended at.
    void WriteEncoded(std::string_view bytes, uint32_t endColumn) {
        WriteRaw(bytes);
        column_ = endColumn;
    }
    // Replaces bytes already written, from `offset` on (a frame's length once it is known).
    // The range must lie inside what was written.
    void Overwrite(std::size_t offset, std::string_view bytes);

    // The bytes written so far.
    std::string_view View() const { return {buffer_.get(), size_}; }
    std::size_t Size() const { return size_; }
    // A copy of them as a string, for tests and checks; valid until the next call.
    const std::string& Data() const;
    uint32_t Column() const { return column_; }

    // Room for the longest number text and its line feed.
    static constexpr std::size_t kNumberRoom = 40;

  private:
    // Makes room for `more` bytes after what was written and answers where they go.
    char* Room(std::size_t more) {
        if (capacity_ - size_ < more) [[unlikely]] {
            Grow(more);
        }
        return buffer_.get() + size_;
    }
    void Grow(std::size_t more);
    // Puts one escape unit, given as 4 bytes of which `length` count, folding before it when it
    // would pass the line's end.
    void PutUnit(const char* text, uint32_t length);
    // Writes a number: `format` puts its text and line feed at the place it is given (room for
    // 40 bytes) and answers their end.
    template <typename Format>
    void PutNumber(Format format);
    template <typename Format>
    [[gnu::noinline]] void GrowAndPutNumber(Format format);
    // WriteU32 once it has made room; apart, so that the inline case calls nothing.
    [[gnu::noinline]] void GrowAndWriteU32(uint32_t value);

    // Not a std::string, which would set every byte of the room it makes before fields are
    // written there.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    uint32_t column_ = 0;
    mutable std::string copy_;
};
