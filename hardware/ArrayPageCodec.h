// The bytes of the array configuration page 0x30 and of the caching page 0x08, apart from
// sending them: the header and descriptors a create writes, the record a read gives, the running
// operation a header names and the cache bits of the caching page. Nothing here talks to the
// board, so that every layout is written down once and is testable on plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "hardware/ArrayRecord.h"
#include "platform/passthrough/VendorPages.h"

// ArrayProgress::operations
inline constexpr uint8_t kProgressBuild = 0x01;
inline constexpr uint8_t kProgressVerify = 0x02;
inline constexpr uint8_t kProgressRebuild = 0x04;

// The running operation of an array and its counters, as the page header gives them.
struct ArrayProgress {
    uint8_t operations = 0;
    uint32_t total = 0;
    uint32_t first = 0;
    uint32_t second = 0;
};

namespace array_page {

// Pages up to this size live in the buffer's own room; larger ones on the heap.
inline constexpr uint32_t kFixedBytes = 0x200;

// A page in memory: the fixed room for small pages, the heap for larger ones. data() is none
// when the heap had no room.
class CPageBuffer {
  public:
    explicit CPageBuffer(size_t size);
    CPageBuffer(const CPageBuffer&) = delete;
    CPageBuffer& operator=(const CPageBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t fixed_[kFixedBytes] = {};
    std::unique_ptr<uint8_t[]> heap_;
    uint8_t* data_ = nullptr;
    size_t size_;
};

// The bytes of a page with a header and `components` descriptors.
inline size_t PageBytes(uint32_t components) {
    return static_cast<size_t>(components) * vendor_page::kArrayDescriptorBytes +
           vendor_page::kArrayHeaderBytes;
}

// The page's option byte 0x11 (bits 0-2 and 4-5) of record flag bits 0-2 and 3-4.
uint8_t OptionBitsFromFlags(uint8_t flags);

// 1 for the RAID types that keep redundancy in one member (1, 3 and 5), else 0.
uint8_t RedundantMembersOf(uint8_t raidType);

// Writes the page header of `record` with `action` and the option byte `optionBits` (the
// capacity cut to the page's 32 bits; the caller checks it fits).
void WriteHeader(uint8_t* page, const ArrayRecord& record, uint8_t action, uint8_t optionBits);

// Writes one component descriptor.
void WriteDescriptor(uint8_t* descriptor, uint8_t channel, uint8_t target, uint8_t lun,
                     uint32_t tag, uint32_t capacity, uint16_t stripe);

// Reads a whole page of `components` descriptors into `record`: everything but the TID, the
// over-arrays flag and the cache flags, which come from elsewhere.
void DecodePage(const uint8_t* page, uint32_t components, ArrayRecord& record);

// The operation a header's status byte says runs on the array and its counters. False, with
// `progress` cleared, when none runs.
bool DecodeProgress(const uint8_t* header, ArrayProgress& progress);

// The caching page's byte 2 with the read-cache-disabled and write-cache-enabled bits set to
// `rcd` and `wce` (the read cache bit untouched unless `setRcd`).
uint8_t CachingByte(uint8_t byte2, bool rcd, bool wce, bool setRcd);

}  // namespace array_page
