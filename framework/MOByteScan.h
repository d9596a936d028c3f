#pragma once

// Scans of the wire codec over runs of bytes, 16 at a time where the processor has SSE2 (every
// x86-64 does), 32 at a time for long runs where it has AVX2 too, one at a time elsewhere.
// Internal to the writer and the reader.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && defined(__x86_64__)
#define MO_SCAN_SSE2 1
#include <emmintrin.h>
#endif

// Bytes looked at in one step of a scan.
inline constexpr std::size_t kMOScanBlock = 16;

namespace mo_scan {

// A byte that is its own escape unit: 0x21-0x7E except '"' '\' '{' '}'.
constexpr bool IsPlain(unsigned char c) {
    return c >= 0x21 && c <= 0x7E && c != '"' && c != '\\' && c != '{' && c != '}';
}

// A byte that ends a run of text inside a received string: an escape, the closing quote,
// folding, and with them every control byte up to '\r', which is then taken on its own.
constexpr bool EndsText(unsigned char c) {
    return c <= '\r' || c == '"' || c == '\\';
}

// CopyPlainRun and CopyTextRun one byte at a time: for short runs, and where there is no SSE2.
inline std::size_t CopyPlainRunByBytes(const char* source, std::size_t length, char* out) {
    std::size_t i = 0;
    while (i < length && IsPlain(static_cast<unsigned char>(source[i]))) {
        out[i] = source[i];
        ++i;
    }
    return i;
}

inline std::size_t CopyTextRunByBytes(const char* source, std::size_t length, char* out) {
    std::size_t i = 0;
    while (i < length && !EndsText(static_cast<unsigned char>(source[i]))) {
        out[i] = source[i];
        ++i;
    }
    return i;
}

#if defined(MO_SCAN_SSE2)
// One bit per byte of the block that is not plain.
inline unsigned NotPlainMask(__m128i v) {
    const __m128i inRange = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x20)),
                                          _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('{')), _mm_cmpeq_epi8(v, _mm_set1_epi8('}'))));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(special, inRange))) & 0xFFFF;
}

// One bit per byte of the block that ends a run of text.
inline unsigned TextEndMask(__m128i v) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8('\r')), v);
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, special)));
}

inline __m128i Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Scan of [begin, begin + length) for length in [kBytes, 2 * kBytes): two blocks of kBytes,
// which may overlap.
template <std::size_t kBytes, typename MaskOf, typename Store>
std::size_t ScanShort(const char* begin, std::size_t length, MaskOf maskOf, Store store) {
    using Word = std::conditional_t<kBytes == 8, uint64_t, uint32_t>;
    const auto load = [](const char* p) {
        Word word = 0;
        std::memcpy(&word, p, kBytes);
        return _mm_cvtsi64_si128(static_cast<long long>(word));
    };
    constexpr unsigned kValid = (1u << kBytes) - 1;
    const __m128i head = load(begin);
    store.template operator()<kBytes>(0, head);
    if (const unsigned mask = maskOf(head) & kValid; mask != 0) {
        return static_cast<std::size_t>(__builtin_ctz(mask));
    }
    const std::size_t last = length - kBytes;
    const __m128i tail = load(begin + last);
    store.template operator()<kBytes>(last, tail);
    const unsigned mask = (maskOf(tail) & kValid) >> (kBytes - last);
    return mask != 0 ? kBytes + static_cast<std::size_t>(__builtin_ctz(mask)) : length;
}

// Runs `maskOf` over [begin, begin + length) in blocks, the last one overlapping the one before,
// and answers the offset of the first byte it marks, or `length`. `store` receives each block
// loaded (its size as template argument), for a copy made on the way. Needs length >= 4.
template <typename MaskOf, typename Store>
std::size_t Scan(const char* begin, std::size_t length, MaskOf maskOf, Store store) {
    const auto first = [](unsigned mask) { return static_cast<std::size_t>(__builtin_ctz(mask)); };
    if (length >= kMOScanBlock) {
        std::size_t i = 0;
        // Two blocks a step, tested together.
        for (; i + 2 * kMOScanBlock <= length; i += 2 * kMOScanBlock) {
            const __m128i low = Load(begin + i);
            const __m128i high = Load(begin + i + kMOScanBlock);
            store.template operator()<kMOScanBlock>(i, low);
            store.template operator()<kMOScanBlock>(i + kMOScanBlock, high);
            if (const unsigned mask = maskOf(low) | maskOf(high) << kMOScanBlock; mask != 0) {
                return i + first(mask);
            }
        }
        for (; i + kMOScanBlock <= length; i += kMOScanBlock) {
            const __m128i v = Load(begin + i);
            store.template operator()<kMOScanBlock>(i, v);
            if (const unsigned mask = maskOf(v); mask != 0) {
                return i + first(mask);
            }
        }
        if (i == length) {
            return i;
        }
        const std::size_t last = length - kMOScanBlock;
        const __m128i v = Load(begin + last);
        store.template operator()<kMOScanBlock>(last, v);
        const unsigned mask = maskOf(v) >> (i - last);
        return mask != 0 ? i + first(mask) : length;
    }
    return length >= 8 ? ScanShort<8>(begin, length, maskOf, store)
                       : ScanShort<4>(begin, length, maskOf, store);
}

// Where the processor has AVX2 (kWide), runs of at least kWideRun bytes are copied 32 at a time
// (MOByteScan.cpp); the rest of the codec needs no more than SSE2.
extern const bool kWide;
inline constexpr std::size_t kWideRun = 48;
std::size_t CopyPlainRunWide(const char* source, std::size_t length, char* out);
std::size_t CopyTextRunWide(const char* source, std::size_t length, char* out);

// Stores a block loaded by Scan at out + at.
inline auto StoreTo(char* out) {
    return [out]<std::size_t kBytes>(std::size_t at, __m128i v) {
        if constexpr (kBytes == kMOScanBlock) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
        } else {
            const auto word = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
            std::memcpy(out + at, &word, kBytes);
        }
    };
}
#endif

}  // namespace mo_scan

// Copies the plain bytes that start `source`, at most `length`, to `out` and answers how many.
// Bytes after them, up to out + length, may be overwritten too.
inline std::size_t CopyPlainRun(const char* source, std::size_t length, char* out) {
#if defined(MO_SCAN_SSE2)
    if (length >= mo_scan::kWideRun && mo_scan::kWide) {
        return mo_scan::CopyPlainRunWide(source, length, out);
    }
    if (length >= 4) {
        return mo_scan::Scan(source, length, mo_scan::NotPlainMask, mo_scan::StoreTo(out));
    }
#endif
    return mo_scan::CopyPlainRunByBytes(source, length, out);
}

// The offset of the first byte of received text in [begin, begin + length) that ends a run
// (EndsText), or `length`.
inline std::size_t FindTextEnd(const char* begin, std::size_t length) {
#if defined(MO_SCAN_SSE2)
    if (length >= 4) {
        return mo_scan::Scan(begin, length, mo_scan::TextEndMask,
                             []<std::size_t>(std::size_t, __m128i) {});
    }
#endif
    std::size_t i = 0;
    while (i < length && !mo_scan::EndsText(static_cast<unsigned char>(begin[i]))) {
        ++i;
    }
    return i;
}

// Copies the bytes of received text up to the first one that ends a run (EndsText), as
// CopyPlainRun does.
inline std::size_t CopyTextRun(const char* source, std::size_t length, char* out) {
#if defined(MO_SCAN_SSE2)
    if (length >= mo_scan::kWideRun && mo_scan::kWide) {
        return mo_scan::CopyTextRunWide(source, length, out);
    }
    if (length >= 4) {
        return mo_scan::Scan(source, length, mo_scan::TextEndMask, mo_scan::StoreTo(out));
    }
#endif
    return mo_scan::CopyTextRunByBytes(source, length, out);
}
