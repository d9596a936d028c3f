#pragma once

// Decimal digits read eight at a time from one 64-bit word: the digit that comes first in the
// text is the word's lowest byte, as a little-endian load of the text gives it. Word arithmetic
// replaces a branch and a multiply per digit. Internal to the wire reader; callers check that the
// platform is little-endian before they load text into a word.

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

}  // namespace mo_decimal
