/*
 * Turns array records into big-endian page bytes and back, working on plain buffers that the
 * caller supplies. WriteHeader and WriteDescriptor lay down the offsets that DecodePage reads
 * back, so a change to one side must be made on the other too. The two option byte helpers are
 * inverses of each other, which lets record flag bits 0-4 survive a round trip. The functions get
 * no buffer length, so the caller must size the page first, for example with PageBytes.
 */
#include "hardware/ArrayPageCodec.h"

#include <new>

#include "platform/passthrough/ByteOrder.h"

namespace array_page {

using vendor_page::kArrayDescriptorBytes;
using vendor_page::kArrayHeaderBytes;

CPageBuffer::CPageBuffer(size_t size) : size_(size) {
    if (size <= sizeof fixed_) {
        data_ = fixed_;
    } else {
        // With nothrow an exhausted heap leaves data() null instead of throwing; the trailing ()
        // zeroes the bytes, as the fixed room already is.
        heap_.reset(new (std::nothrow) uint8_t[size]());
        data_ = heap_.get();
    }
}

uint8_t OptionBitsFromFlags(uint8_t flags) {
    // Bits 3-4 move up by one and the higher flags are dropped: 0x1A gives 0x02 | 0x30 = 0x32.
    return static_cast<uint8_t>((flags & 0x07) | (flags & 0x18) << 1);
}

namespace {

uint8_t FlagsFromOptionBits(uint8_t options) {
    return static_cast<uint8_t>((options & 0x07) | (options & 0x30) >> 1);
}

}  // namespace

uint8_t RedundantMembersOf(uint8_t raidType) {
    return raidType == 1 || raidType == 3 || raidType == 5 ? 1 : 0;
}

void WriteHeader(uint8_t* page, const ArrayRecord& record, uint8_t action, uint8_t optionBits) {
    page[0] = vendor_page::kArray;
    // The length byte counts what follows it, so the first two bytes are left out.
    page[1] = kArrayHeaderBytes - 2;
    page[2] = action;
    page[3] = record.raidType;
    page[4] = record.channel;
    page[5] = record.componentCount;
    PutBigEndian32(page + 6, record.tag);
    PutBigEndian32(page + 0x0A, static_cast<uint32_t>(record.capacity));
    PutBigEndian16(page + 0x0E, record.blockSize);
    page[0x10] = record.target;
    page[0x11] = optionBits;
    page[0x12] = record.lun;
    page[0x13] = record.rebuildRate;
    PutBigEndian16(page + 0x14, record.arrayParameter);
}

void WriteDescriptor(uint8_t* d, uint8_t channel, uint8_t target, uint8_t lun, uint32_t tag,
                     uint32_t capacity, uint16_t stripe) {
    d[0] = vendor_page::kArrayDescriptorCode;
    d[1] = kArrayDescriptorBytes - 2;
    d[4] = channel;
    d[5] = lun;
    PutBigEndian32(d + 6, target);
    PutBigEndian32(d + 0x0A, tag);
    PutBigEndian32(d + 0x0E, capacity);
    PutBigEndian16(d + 0x16, stripe);
}

// `n` must be at most kMaxArrayComponents, since it indexes the components unchecked.
void DecodePage(const uint8_t* p, uint32_t n, ArrayRecord& record) {
    record.tag = GetBigEndian32(p + 6);
    record.channel = p[4];
    record.target = p[0x10];
    record.lun = p[0x12];
    record.status = p[2];
    record.raidType = p[3];
    record.componentCount = static_cast<uint8_t>(n);
    record.redundantMembers = RedundantMembersOf(record.raidType);
    record.rebuildRate = p[0x13];
    // ORed in, so flag bits set before the call stay set.
    record.flags |= FlagsFromOptionBits(p[0x11]);
    record.arrayParameter = GetBigEndian16(p + 0x14);
    record.blockSize = GetBigEndian16(p + 0x0E);
    record.capacity = GetBigEndian32(p + 0x0A);
    if (n > 0) {
        // The stripe is taken from the first descriptor; a page without descriptors leaves
        // stripeSize as it was.
        record.stripeSize = GetBigEndian16(p + kArrayHeaderBytes + 0x16);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* d = p + kArrayHeaderBytes + i * kArrayDescriptorBytes;
        ArrayComponent& c = record.components[i];
        c.flags = kComponentTagValid | kComponentAddressValid;
        c.memberTag = GetBigEndian32(d + 0x0A);
        c.channel = d[4];
        c.lun = d[5];
        // The target is written as 32 bits at d + 6, so its low byte is d[9].
        c.target = d[9];
    }
}

namespace {

uint8_t RunningOperation(const uint8_t* header) {
    switch (header[2]) {
        case vendor_page::kStatusBuilding:
            return kProgressBuild;
        case vendor_page::kStatusRebuilding:
            return kProgressRebuild;
        case vendor_page::kStatusVerifying:
        case vendor_page::kStatusVerifyingFixing:
            return kProgressVerify;
        default:
            return 0;
    }
}

}  // namespace

// The header must hold 0x1E bytes, where the last counter ends.
bool DecodeProgress(const uint8_t* header, ArrayProgress& progress) {
    progress = ArrayProgress{};
    progress.operations = RunningOperation(header);
    if (progress.operations == 0) {
        return false;
    }
    progress.total = GetBigEndian32(header + 0x0A);
    progress.first = GetBigEndian32(header + 0x16);
    progress.second = GetBigEndian32(header + 0x1A);
    return true;
}

uint8_t CachingByte(uint8_t byte2, bool rcd, bool wce, bool setRcd) {
    using vendor_page::kCachingRcd;
    using vendor_page::kCachingWce;
    uint8_t byte = byte2;
    if (setRcd) {
        byte = static_cast<uint8_t>((byte & ~kCachingRcd) | (rcd ? kCachingRcd : 0));
    }
    return static_cast<uint8_t>((byte & ~kCachingWce) | (wce ? kCachingWce : 0));
}

}  // namespace array_page
