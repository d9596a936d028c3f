// The text pieces of the board's records (BoardModel.h): numbers, quoted texts, hex bytes, and
// the fields of one record taken one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

using RecordFieldMap = std::map<std::string, std::string>;

// A decimal or 0x-prefixed hexadecimal number no larger than `max`; false for anything else.
bool ParseRecordNumber(const std::string& text, uint64_t max, uint64_t& value);

// `text` in double quotes, with `"` and `\` escaped.
std::string QuoteRecordText(const std::string& text);

// "0x" and `value` in lower-case hexadecimal.
std::string RecordHex(uint64_t value);

// Two lower-case hex digits a byte.
std::string FormatHexBytes(const uint8_t* bytes, size_t count);
// The bytes of `hex`; false, and `bytes` unchanged, for an odd count or a non-hex digit.
bool ParseHexBytes(const std::string& hex, std::vector<uint8_t>& bytes);

// Takes the fields of one record by key. An absent field leaves its value alone; a malformed one
// answers false with a message in `error`. Done then refuses any field that was not taken.
class CRecordFields {
  public:
    CRecordFields(const RecordFieldMap& fields, std::string& error)
        : fields_(fields), error_(error) {}

    bool Has(const std::string& key) const { return fields_.count(key) != 0; }
    // False, naming the first missing key, unless every key is present.
    bool Require(std::initializer_list<const char*> keys, const std::string& record);

    template <typename T>
    bool Number(const std::string& key, T& out, uint64_t min, uint64_t max) {
        uint64_t value = 0;
        bool present = false;
        if (!TakeNumber(key, min, max, value, present)) {
            return false;
        }
        if (present) {
            out = static_cast<T>(value);
        }
        return true;
    }
    // A number that may carry a leading minus sign.
    bool SignedNumber(const std::string& key, int64_t& out, int64_t min, int64_t max);
    bool Text(const std::string& key, std::string& out, size_t maxLength);
    // "yes" or "no".
    bool Flag(const std::string& key, bool& out);
    bool Done();

  private:
    // The field's text, marked as taken; null when absent.
    const std::string* Take(const std::string& key);
    bool TakeNumber(const std::string& key, uint64_t min, uint64_t max, uint64_t& value,
                    bool& present);
    bool RangeError(const std::string& key, const std::string& min, const std::string& max);

    const RecordFieldMap& fields_;
    std::string& error_;
    std::set<std::string> taken_;
};
