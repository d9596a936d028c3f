#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// Fields are formatted straight into the buffer, which the writer owns: its string is kept
// longer than what was written, so that no field needs a temporary or an append of its own.
class CMOWireWriter {
  public:
    // Starts with `initial` already in the buffer (e.g. a frame's length placeholder), which does
    // not count towards the column.
    explicit CMOWireWriter(std::string initial = {});

    CMOWireWriter(const CMOWireWriter&) = delete;
    CMOWireWriter& operator=(const CMOWireWriter&) = delete;
    CMOWireWriter(CMOWireWriter&&) = default;
    CMOWireWriter& operator=(CMOWireWriter&&) = default;

    // Starts afresh with `initial` in the buffer and the column at 0, keeping the memory.
    void Reset(std::string_view initial);
    // Makes room for at least `bytes` more bytes at once, for a caller that knows roughly how
    // much it will write.
    void Reserve(std::size_t bytes);

    void WriteU16(uint16_t value);
    void WriteI16(int16_t value);
    void WriteU32(uint32_t value);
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
    // Replaces bytes already written, from `offset` on (a frame's length once it is known).
    // The range must lie inside what was written.
    void Overwrite(std::size_t offset, std::string_view bytes);

    // The bytes written so far.
    std::string_view View() const { return {buffer_.data(), size_}; }
    std::size_t Size() const { return size_; }
    // The same as a string; valid until the next write.
    const std::string& Data() const;
    uint32_t Column() const { return column_; }

  private:
    // Makes room for `more` bytes after what was written and answers where they go.
    char* Room(std::size_t more) {
        if (buffer_.size() - size_ < more) [[unlikely]] {
            Grow(more);
        }
        return buffer_.data() + size_;
    }
    void Grow(std::size_t more);
    // Puts one escape unit, given as 4 bytes of which `length` count, folding before it when it
    // would pass the line's end.
    void PutUnit(const char* text, uint32_t length);
    // Writes a number: `format` puts its text and line feed at the place it is given (room for
    // 40 bytes) and answers their end.
    template <typename Format>
    void PutNumber(Format format);

    // Longer than what was written (size_), by the room made for coming fields. Data() trims it.
    mutable std::string buffer_;
    std::size_t size_ = 0;
    uint32_t column_ = 0;
};
