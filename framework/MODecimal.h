#pragma once

// Decimal digits read and made eight at a time in one 64-bit word: the digit that comes first in
// the text is the word's lowest byte, as a little-endian load or store of the text has it. Word
// arithmetic replaces a branch and a multiply or division per digit. Internal to the wire reader
// and writer; callers check that the platform is little-endian before they move text through a
// word.

#include <bit>
#include <cstdint>

namespace mo_decimal {

inline constexpr uint64_t kZeros = 0x3030303030303030u;

// The number of digit bytes at the start of a word of text whose bytes were xor-ed with kZeros
// (digits became 0-9), 0 to 8.
inline int LeadingDigits(uint64_t values) {
    // A byte over 9 gets its top bit set; a carry out of it reaches only later bytes.
    const uint64_t over = ((values + 0x7676767676767676u) | values) & 0x8080808080808080u;
    return over == 0 ? 8 : std::countr_zero(over) / 8;
}

// The value of the first `digits` (1 to 8) digit bytes of such a word.
inline uint32_t ValueOfDigits(uint64_t values, int digits) {
    // The digits move to the top, zeros before them; then pairs, fours and eights fold.
    uint64_t v = values << (8 * (8 - digits));
    v = v * 10 + (v >> 8);
    constexpr uint64_t kPairs = 0x000000FF000000FFu;
    constexpr uint64_t kHigh = 100 + (uint64_t{1000000} << 32);
    constexpr uint64_t kLow = 1 + (uint64_t{10000} << 32);
    return static_cast<uint32_t>(((v & kPairs) * kHigh + ((v >> 16) & kPairs) * kLow) >> 32);
}

// The eight decimal digits of `value` (below 10^8), leading zeros included, each 0-9, the most
// significant in the lowest byte.
inline uint64_t EightDigits(uint32_t value) {
    // Two 32-bit lanes of four digits, then four 16-bit lanes of two, then eight bytes of one.
    uint64_t x = (value / 10000) | (uint64_t{value % 10000} << 32);
    uint64_t high = ((x * 10486) >> 20) & 0x0000007F0000007Fu;  // lane / 100, exact below 10^4
    x = high | ((x - high * 100) << 16);
    high = ((x * 103) >> 10) & 0x000F000F000F000Fu;  // lane / 10, exact below 100
    return high | ((x - high * 10) << 8);
}

// The number of decimal digits of `value` (1 for 0), from its highest bit and one add: it does not
// wait for the digits themselves, so that a writer knows where the next field goes at once.
inline int DigitCount(uint32_t value) {
    // For values of a given highest bit, the digits of its lowest value, and an addend that
    // carries into them from the next power of ten on.
    struct Table {
        uint64_t entries[32];
        constexpr Table() : entries() {
            uint64_t power = 1;
            int digits = 1;
            for (int bit = 0; bit < 32; ++bit) {
                while (power * 10 <= (uint64_t{1} << bit)) {
                    power *= 10;
                    ++digits;
                }
                const uint64_t next = power * 10;
                entries[bit] = (uint64_t(digits) << 32) +
                               (next < (uint64_t{1} << 32) ? (uint64_t{1} << 32) - next : 0);
            }
        }
    };
    static constexpr Table kTable;
    return static_cast<int>((value + kTable.entries[31 - std::countl_zero(value | 1)]) >> 32);
}

}  // namespace mo_decimal
