// The board's RAID configuration as arrays: LCT entries of class 0x10, each described by the
// vendor MODE page 0x30 (written with MODE SELECT(10), read with MODE SENSE(10)) and the
// standard caching page 0x08. Every change is judged by what the LCT shows afterwards: the
// operations read the LCT and the device states again after writing.
//
// All functions take the board's context (BoardContext.h), work on the LCT and device map it
// refers to in place (so they are not safe to run in parallel on one controller), and answer an
// ArrayResult (HardwareResult.h).
#pragma once

#include <cstdint>
#include <vector>

#include "hardware/ArrayPageCodec.h"
#include "hardware/ArrayRecord.h"
#include "hardware/DeviceMap.h"
#include "hardware/I2OInterface.h"
#include "hardware/PhysicalDeviceRecord.h"
#include "platform/passthrough/PassThrough.h"
#include "platform/passthrough/VendorPages.h"

inline constexpr uint8_t kPageArray = vendor_page::kArray;
inline constexpr uint8_t kPageCaching = vendor_page::kCaching;
inline constexpr uint32_t kArrayHeaderBytes = vendor_page::kArrayHeaderBytes;
inline constexpr uint32_t kArrayDescriptorBytes = vendor_page::kArrayDescriptorBytes;
inline constexpr uint32_t kCachingPageBytes = 12;
inline constexpr uint8_t kCachingRcd = vendor_page::kCachingRcd;  // byte 2: read cache disabled
inline constexpr uint8_t kCachingWce = vendor_page::kCachingWce;  // byte 2: write cache enabled

// Actions (page byte 2 on write).
inline constexpr uint8_t kArrayActionCreate = vendor_page::kActionCreate;
inline constexpr uint8_t kArrayActionDelete = vendor_page::kActionDelete;
inline constexpr uint8_t kArrayActionModify = vendor_page::kActionModify;
inline constexpr uint8_t kArrayActionAbort = vendor_page::kActionAbort;
inline constexpr uint8_t kArrayActionBuild = vendor_page::kActionBuild;
inline constexpr uint8_t kArrayActionRebuild = vendor_page::kActionRebuild;
inline constexpr uint8_t kArrayActionVerify = vendor_page::kActionVerify;
inline constexpr uint8_t kArrayActionVerifyFix = vendor_page::kActionVerifyFix;

// Statuses (page byte 2 on read).
inline constexpr uint8_t kArrayStatusOptimal = vendor_page::kStatusOptimal;
inline constexpr uint8_t kArrayStatusReduced = vendor_page::kStatusReduced;
inline constexpr uint8_t kArrayStatusRebuilding = vendor_page::kStatusRebuilding;
inline constexpr uint8_t kArrayStatusFailed = vendor_page::kStatusFailed;
inline constexpr uint8_t kArrayStatusGood = 0x05;
inline constexpr uint8_t kArrayStatusVerifying = vendor_page::kStatusVerifying;
inline constexpr uint8_t kArrayStatusBuilding = vendor_page::kStatusBuilding;
inline constexpr uint8_t kArrayStatusVerifyingFixing = vendor_page::kStatusVerifyingFixing;
inline constexpr uint8_t kArrayStatusGoodAlternate = 0x54;
// The status's code: what the agent reports of a status other than the two above.
inline constexpr uint8_t kArrayStatusCodeMask = 0x0F;

// The page carries capacities in 32 bits; a larger array is refused (kRefused) with this text.
inline constexpr uint64_t kMaxArrayCapacity = 0xFFFFFFFF;
inline constexpr const char* kArrayTooLargeText =
    "The virtual disk would be larger than the controller can address (4294967295 blocks)";

// SetArrayParameters selectors.
inline constexpr int kArrayParameterCache = 1;
inline constexpr int kArrayParameterRebuildRate = 2;

// Creates an array over the devices named by the components of `record` (by member tag, else by
// address), each of which must be free, then sets its cache policy (with `setCache`) and starts
// building its redundancy (with `startBuild` on a redundant array). The new TID goes into
// `record`. A capacity that the page cannot carry, or fewer components than the redundancy
// needs, is refused (kRefused) before anything is sent. Answers kOk; kBuildFailed, kCacheFailed
// or kBothFailed (created, not all settings taken); kNotInLct (not created); kPageFailed;
// kRefused; kNotFound; or kNoMemory.
ArrayResult CreateArray(const BoardContext& board, ArrayRecord& record, bool setCache,
                        bool startBuild);

// Creates an array whose components are the arrays `members` (their TID, address and tag).
ArrayResult CreateArrayOverArrays(const BoardContext& board, ArrayRecord& record,
                                  const std::vector<ArrayRecord>& members, bool startBuild);

// Makes the free device `device` a hot spare tagged `tag`, seen by the host at `address` when
// its address flag is set, else at the device's own address. `out`, when given, receives the
// spare's record. Answers kOk, kNotInLct, kRefused, kNotFound or kNoMemory.
ArrayResult CreateHotSpare(const BoardContext& board, const PhysicalDeviceRecord& device,
                           uint32_t tag, const ArrayComponent* address, ArrayRecord* out);

// Makes `device` a single-device array at the address and with the tag of `descriptor`.
// Answers kOk, kCacheFailed (its write cache could not be set), kNotInLct, kNotFound or
// kNoMemory.
ArrayResult CreateJbodArray(const BoardContext& board, const PhysicalDeviceRecord& device,
                            const ArrayComponent& descriptor, bool writeCache, ArrayRecord* out);

// Deletes a virtual disk, or an array over arrays together with its member arrays.
ArrayResult DeleteArray(const BoardContext& board, const ArrayRecord& record);
// Deletes the array `tid` of kind 7 (used by the IOP, several wrappers).
ArrayResult DeleteArrayAndRefresh(const BoardContext& board, uint32_t tid);
ArrayResult RemoveHotSpare(const BoardContext& board, const PhysicalDeviceRecord& device);
ArrayResult DeleteJbodArray(const BoardContext& board, const PhysicalDeviceRecord& device);
// Gives a device owned by the host back to the board.
ArrayResult ReleaseHostDevice(const BoardContext& board, const PhysicalDeviceRecord& device);

// Sends array action `action` to array `tid` and answers the page write's result
// (ToArrayResult), without judging what the board did.
ArrayResult SendArrayAction(const BoardContext& board, uint32_t tid, uint8_t action);

// Sends abort (0x84), build, rebuild, verify or verify-and-fix (0x88-0x8B) to the array.
// Answers kOk, kPageFailed, kRefused for another action, or kNoTarget.
ArrayResult ArrayCommand(const BoardContext& board, const ArrayRecord& record, uint8_t action);

// Writes the cache policy (1) or the rebuild rate (2) of `record` to its array when the board's
// differ. Answers kOk, kNotInLct (the cache policy did not take), kPageFailed, or kRefused.
ArrayResult SetArrayParameters(const BoardContext& board, int which, const ArrayRecord& record);

// The running operation of the array and its counters. Answers kOk, kPageFailed, or
// kNoOperation when none runs.
ArrayResult GetArrayProgressInfo(const BoardContext& board, const ArrayRecord& record,
                                 ArrayProgress& progress);

// Reads array `tid` (kind 2 to 6) into `record`. Without `keepAddress` an array whose page gives
// the address 0, 0, 0 takes its address group's. Answers kOk, kNotInLct, kPageFailed, kNotFound,
// kNoMemory or kNoTarget.
ArrayResult ReadArrayRecord(const BoardContext& board, uint32_t tid, ArrayRecord& record,
                            bool keepAddress);

// Reads the LCT again and looks for an array of `kind` whose address group is the address given.
// Answers kOk and its TID, kNotInLct when there is none, or the LCT read's result
// (ToArrayResult).
ArrayResult FindNewArray(const BoardContext& board, uint8_t kind, uint8_t channel, uint8_t target,
                         uint8_t lun, uint32_t& tid);

// The TIDs a delete of array `tid` must remove, in order, at most `room` of them. Answers kOk;
// kRefused for an array of another kind or no room; kListFull; kBadTree; or what
// ClassifyArrayTid answered.
ArrayResult CollectArrayTids(uint32_t tid, std::vector<uint32_t>& tids, size_t room,
                             const Lct& lct);

DeviceMapEntry* FindDeviceByTag(DeviceMap& map, uint32_t tag);
DeviceMapEntry* FindDeviceInMap(DeviceMap& map, uint8_t channel, uint8_t target, uint8_t lun);

// kOk when an entry has LocalTID `tid`, else kNotInLct.
ArrayResult IsTidInLct(uint32_t tid, const Lct& lct);
// kOk and the entry's class word, else kNotInLct.
ArrayResult GetLctClassWord(uint32_t tid, const Lct& lct, uint32_t& classWord);

// The rebuild rate of a rebuild priority: 1 -> 90, 2 -> 80, ... 10 -> 0. False for any other
// priority, leaving `rate` alone.
bool RebuildPriorityToRate(uint32_t priority, uint8_t& rate);
