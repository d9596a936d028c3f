// The board's RAID configuration as arrays: LCT entries of class 0x10, each described by the
// vendor MODE page 0x30 (written with MODE SELECT(10), read with MODE SENSE(10)) and the
// standard caching page 0x08. Every change is judged by what the LCT shows afterwards: the
// operations read the LCT and the device states again after writing.
//
// All functions take the board's handle and the controller's CI2OInterface, work on the hardware
// object's LCT and device map in place (so they are not safe to run in parallel on one
// controller), and answer the result codes below.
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

// Results of the array operations (and of the device map functions).
inline constexpr int kArrayOk = 0;
inline constexpr int kArrayNotInLct = 1;     // the change did not show, or not a readable array
inline constexpr int kArrayListFull = 2;     // more member arrays than the list holds
inline constexpr int kArrayPageFailed = 3;   // a page or LCT read or write failed, wrong length
inline constexpr int kArrayRefused = 5;      // wrong kind or state, invalid action or combination
inline constexpr int kArrayNotFound = 6;     // not in the device map, or the TID is no array
inline constexpr int kArrayBadTree = 8;      // the LCT tree is not as expected
inline constexpr int kArrayNoOperation = 8;  // progress: no operation is running
inline constexpr int kArrayNoMemory = 9;
inline constexpr int kArrayNoTarget = 10;       // the page write reached no target
inline constexpr int kArrayBuildFailed = 0x11;  // created, but the build did not start
inline constexpr int kArrayCacheFailed = 0x12;  // created, but the cache policy is not set
inline constexpr int kArrayBothFailed = 0x13;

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

// The page carries capacities in 32 bits; a larger array is refused (5) with this text.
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
// needs, is refused (5) before anything is sent. Answers 0, 0x11, 0x12, 0x13, 1 (not created),
// 3, 5, 6 or 9.
int CreateArray(CPassThroughHandle* handle, CI2OInterface& i2o, ArrayRecord& record, DeviceMap& map,
                Lct& lct, bool setCache, bool startBuild);

// Creates an array whose components are the arrays `members` (their TID, address and tag).
int CreateArrayOverArrays(CPassThroughHandle* handle, CI2OInterface& i2o, ArrayRecord& record,
                          const std::vector<ArrayRecord>& members, Lct& lct, bool startBuild);

// Makes the free device `device` a hot spare tagged `tag`, seen by the host at `address` when
// its address flag is set, else at the device's own address. `out`, when given, receives the
// spare's record. Answers 0, 1, 5, 6 or 9.
int CreateHotSpare(CPassThroughHandle* handle, CI2OInterface& i2o,
                   const PhysicalDeviceRecord& device, DeviceMap& map, uint32_t tag, Lct& lct,
                   const ArrayComponent* address, ArrayRecord* out);

// Makes `device` a single-device array at the address and with the tag of `descriptor`.
// Answers 0, 0x12 (its write cache could not be set), 1, 6 or 9.
int CreateJbodArray(CPassThroughHandle* handle, CI2OInterface& i2o,
                    const PhysicalDeviceRecord& device, const ArrayComponent& descriptor,
                    DeviceMap& map, Lct& lct, bool writeCache, ArrayRecord* out);

// Deletes a virtual disk, or an array over arrays together with its member arrays.
int DeleteArray(CPassThroughHandle* handle, CI2OInterface& i2o, const ArrayRecord& record,
                DeviceMap& map, Lct& lct);
// Deletes the array `tid` of kind 7 (used by the IOP, several wrappers).
int DeleteArrayAndRefresh(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid,
                          DeviceMap& map, Lct& lct);
int RemoveHotSpare(CPassThroughHandle* handle, CI2OInterface& i2o,
                   const PhysicalDeviceRecord& device, DeviceMap& map, Lct& lct);
int DeleteJbodArray(CPassThroughHandle* handle, CI2OInterface& i2o,
                    const PhysicalDeviceRecord& device, DeviceMap& map, Lct& lct);
// Gives a device owned by the host back to the board.
int ReleaseHostDevice(CPassThroughHandle* handle, CI2OInterface& i2o,
                      const PhysicalDeviceRecord& device, DeviceMap& map, Lct& lct);

// Sends array action `action` to array `tid` and answers the page write's result, without
// judging what the board did.
int SendArrayAction(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid, uint8_t action);

// Sends abort (0x84), build, rebuild, verify or verify-and-fix (0x88-0x8B) to the array.
// Answers 0, 3, 5 for another action, or 10.
int ArrayCommand(CPassThroughHandle* handle, CI2OInterface& i2o, const ArrayRecord& record,
                 uint8_t action);

// Writes the cache policy (1) or the rebuild rate (2) of `record` to its array when the board's
// differ. Answers 0, 1 (the cache policy did not take), 3, or 5.
int SetArrayParameters(CPassThroughHandle* handle, CI2OInterface& i2o, int which,
                       const ArrayRecord& record);

// The running operation of the array and its counters. Answers 0, 3, or 8 when none runs.
int GetArrayProgressInfo(CPassThroughHandle* handle, CI2OInterface& i2o, const ArrayRecord& record,
                         ArrayProgress& progress);

// Reads array `tid` (kind 2 to 6) into `record`. Without `keepAddress` an array whose page gives
// the address 0, 0, 0 takes its address group's. Answers 0, 1, 3, 6, 9 or 10.
int ReadArrayRecord(CPassThroughHandle* handle, CI2OInterface& i2o, uint32_t tid,
                    ArrayRecord& record, const Lct& lct, bool keepAddress);

// Reads the LCT again and looks for an array of `kind` whose address group is the address given.
// Answers 0 and its TID, 1 when there is none, or the LCT read's result.
int FindNewArray(CPassThroughHandle* handle, CI2OInterface& i2o, Lct& lct, uint8_t kind,
                 uint8_t channel, uint8_t target, uint8_t lun, uint32_t& tid);

// The TIDs a delete of array `tid` must remove, in order, at most `room` of them.
int CollectArrayTids(uint32_t tid, std::vector<uint32_t>& tids, size_t room, const Lct& lct);

DeviceMapEntry* FindDeviceByTag(DeviceMap& map, uint32_t tag);
DeviceMapEntry* FindDeviceInMap(DeviceMap& map, uint8_t channel, uint8_t target, uint8_t lun);

// 0 when an entry has LocalTID `tid`, else 1.
int IsTidInLct(uint32_t tid, const Lct& lct);
// 0 and the entry's class word, else 1.
int GetLctClassWord(uint32_t tid, const Lct& lct, uint32_t& classWord);

// The rebuild rate of a rebuild priority: 1 -> 90, 2 -> 80, ... 10 -> 0. False for any other
// priority, leaving `rate` alone.
bool RebuildPriorityToRate(uint32_t priority, uint8_t& rate);
