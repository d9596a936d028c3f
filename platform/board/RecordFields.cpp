/*
 * Turns the texts of a record into checked values, and values back into text. CRecordFields holds
 * references to the caller's map and error string, so both must outlive it. Its typed getters go
 * through Take, which notes the key; an absent field counts as success, so a caller that needs one
 * asks Require. Done belongs last: it refuses any key in the map that no getter has asked for.
 */
#include "platform/board/RecordFields.h"

#include <charconv>
#include <sstream>
#include <utility>

bool ParseRecordNumber(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    int base = 10;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The size test leaves a bare "0x" to the decimal parse, which stops at the x and so refuses
    // it. "0x1F" takes base 16 and gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        first += 2;
    }
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(first, last, v, base);
    // from_chars skips no spaces and takes no sign for an unsigned type, and it must consume the
    // whole text, so " 12", "+12" and "12a" all fail. A number beyond 64 bits comes back as an
    // error in ec.
    if (ec != std::errc() || end != last || v > max) {
        return false;
    }
    value = v;
    return true;
}

std::string QuoteRecordText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Only these two characters are escaped; a line break passes through unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string RecordHex(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::string FormatHexBytes(const uint8_t* bytes, size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

bool ParseHexBytes(const std::string& hex, std::vector<uint8_t>& bytes) {
    // Zero is even, so an empty text is accepted and gives no bytes.
    if (hex.size() % 2 != 0) {
        return false;
    }
    std::vector<uint8_t> parsed;
    parsed.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        uint8_t byte = 0;
        const char* last = hex.data() + i + 2;
        // Each pair is parsed as its own range. The end must be reached, which refuses "1g", where
        // the parse stops after one digit with the value 1.
        auto [end, ec] = std::from_chars(hex.data() + i, last, byte, 16);
        if (ec != std::errc() || end != last) {
            return false;
        }
        parsed.push_back(byte);
    }
    bytes = std::move(parsed);
    return true;
}

bool CRecordFields::Require(std::initializer_list<const char*> keys, const std::string& record) {
    for (const char* key : keys) {
        if (!Has(key)) {
            error_ = record + " needs " + key;
            return false;
        }
    }
    return true;
}

const std::string* CRecordFields::Take(const std::string& key) {
    auto it = fields_.find(key);
    if (it == fields_.end()) {
        return nullptr;
    }
    // Marked before the value is checked, so a key counts as known once a getter has asked for it.
    taken_.insert(key);
    return &it->second;
}

bool CRecordFields::RangeError(const std::string& key, const std::string& min,
                               const std::string& max) {
    error_ = key + " must be a number from " + min + " to " + max;
    return false;
}

// Absent gives true with present false, a valid number gives true with present true, and a
// malformed one gives false.
bool CRecordFields::TakeNumber(const std::string& key, uint64_t min, uint64_t max, uint64_t& value,
                               bool& present) {
    const std::string* text = Take(key);
    present = text != nullptr;
    if (!present) {
        return true;
    }
    // When only the minimum fails, value has already been written, so it means something only
    // after a true result.
    if (!ParseRecordNumber(*text, max, value) || value < min) {
        return RangeError(key, std::to_string(min), std::to_string(max));
    }
    return true;
}

bool CRecordFields::SignedNumber(const std::string& key, int64_t& out, int64_t min, int64_t max) {
    const std::string* text = Take(key);
    if (text == nullptr) {
        return true;
    }
    // The sign is cut off because ParseRecordNumber takes none: "-0x10" gives -16, and "--5" fails
    // on its second minus.
    bool negative = !text->empty() && (*text)[0] == '-';
    uint64_t magnitude = 0;
    // Holding the magnitude to INT64_MAX keeps the negation below from overflowing; the lowest
    // value that can be read is -INT64_MAX.
    bool parsed =
        ParseRecordNumber(negative ? text->substr(1) : *text, uint64_t{INT64_MAX}, magnitude);
    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (!parsed || value < min || value > max) {
        return RangeError(key, std::to_string(min), std::to_string(max));
    }
    out = value;
    return true;
}

bool CRecordFields::Text(const std::string& key, std::string& out, size_t maxLength) {
    const std::string* text = Take(key);
    if (text == nullptr) {
        return true;
    }
    if (text->size() > maxLength) {
        error_ = key + " is longer than " + std::to_string(maxLength) + " characters";
        return false;
    }
    out = *text;
    return true;
}

bool CRecordFields::Flag(const std::string& key, bool& out) {
    const std::string* text = Take(key);
    if (text == nullptr) {
        return true;
    }
    // Only these exact words pass, so "Yes" or "1" is an error and is not read as no.
    if (*text != "yes" && *text != "no") {
        error_ = key + " must be yes or no";
        return false;
    }
    out = *text == "yes";
    return true;
}

bool CRecordFields::Done() {
    // The map is walked in key order, so of several unknown fields the message names the one that
    // sorts first.
    for (const auto& [key, value] : fields_) {
        if (taken_.count(key) == 0) {
            error_ = "unknown field " + key;
            return false;
        }
    }
    return true;
}
