/*
 * Copies long runs in 32-byte AVX2 blocks and answers how many bytes come before the first one
 * that ends the run. The two exported functions differ only in the mask that kPlain selects at
 * compile time. Target attributes allow AVX2 code here without building the whole file for it, so
 * callers must test kWide first.
 */
#include "framework/MOByteScan.h"

#if defined(MO_SCAN_SSE2)

#include <immintrin.h>

namespace mo_scan {

namespace {

constexpr std::size_t kWideBlock = 32;

// NotPlainMask and TextEndMask over 32 bytes.
[[gnu::target("avx2")]] unsigned NotPlainMask256(__m256i v) {
    // The compares are signed: bytes from 0x80 up count as negative, fail the lower bound and so
    // are not plain.
    const __m256i inRange = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(0x20)),
                                             _mm256_cmpgt_epi8(_mm256_set1_epi8(0x7F), v));
    const __m256i special =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('{')),
                                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8('}'))));
    return ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(special, inRange)));
}

[[gnu::target("avx2")]] unsigned TextEndMask256(__m256i v) {
    // AVX2 has no unsigned byte compare; a byte equals its minimum with '\r' exactly when it is at
    // most '\r'.
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8('\r')), v);
    const __m256i special = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(control, special)));
}

// Copies the block at `at` and answers its mask.
template <bool kPlain>
[[gnu::target("avx2")]] unsigned CopyBlock256(const char* source, char* out, std::size_t at) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), v);
    return kPlain ? NotPlainMask256(v) : TextEndMask256(v);
}

// Scan's copy in blocks of 32, the last one overlapping the one before. Needs length >= 32.
template <bool kPlain>
[[gnu::target("avx2")]] std::size_t CopyRun256(const char* source, std::size_t length, char* out) {
    std::size_t i = 0;
    for (; i + kWideBlock <= length; i += kWideBlock) {
        if (const unsigned mask = CopyBlock256<kPlain>(source, out, i); mask != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
        }
    }
    if (i == length) {
        return i;
    }
    const std::size_t last = length - kWideBlock;
    // The shift drops the bytes already checked. For length 70, i is 64 and last is 38, so
    // shifting by 26 makes bit 0 stand for offset 64. The remainder is 1 to 31 bytes, which keeps
    // the shift below 32.
    const unsigned mask = CopyBlock256<kPlain>(source, out, last) >> (i - last);
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : length;
}

}  // namespace

// Read once at start-up; code that runs before sees false and takes the 16-byte scans.
const bool kWide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

std::size_t CopyPlainRunWide(const char* source, std::size_t length, char* out) {
    return CopyRun256<true>(source, length, out);
}

std::size_t CopyTextRunWide(const char* source, std::size_t length, char* out) {
    return CopyRun256<false>(source, length, out);
}

}  // namespace mo_scan

#endif
