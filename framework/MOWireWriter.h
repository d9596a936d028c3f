#pragma once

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
class CMOWireWriter {
  public:
    // Starts with `initial` already in the buffer (e.g. a frame's length placeholder), which does
    // not count towards the column.
    explicit CMOWireWriter(std::string initial = {});

    CMOWireWriter(const CMOWireWriter&) = delete;
    CMOWireWriter& operator=(const CMOWireWriter&) = delete;
    CMOWireWriter(CMOWireWriter&&) = default;
    CMOWireWriter& operator=(CMOWireWriter&&) = default;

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

    // The bytes written so far.
    const std::string& Data() const { return data_; }
    std::string& Data() { return data_; }
    uint32_t Column() const { return column_; }

  private:
    template <typename Value, typename... Format>
    void WriteNumber(Value value, Format... format);
    // Makes room for `more` bytes without giving up the buffer's geometric growth.
    void Grow(std::size_t more) {
        if (data_.size() + more > data_.capacity()) [[unlikely]] {
            Reserve(more);
        }
    }
    void Reserve(std::size_t more);
    void Put(const char* unit, uint32_t length);

    std::string data_;
    uint32_t column_ = 0;
};
