/*
 * Seeds a Mersenne Twister from the system's random device and cuts its words down to non-zero
 * 31-bit tags.
 */
#include "hardware/TagSource.h"

#include <array>
#include <random>

TagSource MakeSystemTagSource() {
    std::random_device device;
    std::array<std::random_device::result_type, std::mt19937::state_size> seed;
    for (auto& word : seed) {
        word = device();
    }
    std::seed_seq sequence(seed.begin(), seed.end());
    // The engine lives in the closure, so a copied source repeats the original's sequence from
    // that point.
    return [engine = std::mt19937(sequence)]() mutable { return static_cast<uint32_t>(engine()); };
}

uint32_t RandomTag(const TagSource& source) {
    uint32_t tag = 0;
    while (tag == 0) {
        // A word of 0x80000000 masks to 0 and is drawn again.
        tag = source() & 0x7FFFFFFF;
    }
    return tag;
}
