// The device map and the kinds of the board's arrays, worked out from the LCT: SCSI peripherals
// (class 0x51) and arrays (class 0x10) linked by UserTID, the TID of the entry that uses them.
// Also the device status table (vendor page 0x2A) and the member tags (vendor page 0x32).
//
// The functions that talk to the board take its context (BoardContext.h) and answer an
// ArrayResult (HardwareResult.h); nothing here locks: the LCT and the map belong to one hardware
// object and to the thread that holds it.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware/BoardContext.h"
#include "hardware/DeviceAddress.h"
#include "hardware/HardwareResult.h"
#include "hardware/I2OInterface.h"
#include "hardware/I2ORequests.h"
#include "hardware/PhysicalDeviceRecord.h"
#include "platform/passthrough/PassThrough.h"
#include "platform/passthrough/VendorPages.h"

inline constexpr uint32_t kLctClassMask = 0xFFF;
inline constexpr uint32_t kLctClassArray = 0x10;
inline constexpr uint32_t kLctClassScsiPeripheral = 0x51;

// The UserTIDs meaning "used by the IOP" (0) and "used by the host" (1 and 0xFFF).
inline constexpr uint32_t kUserTidIop = 0;
inline constexpr uint32_t kUserTidHost = 1;
inline constexpr uint32_t kUserTidNone = 0xFFF;

// Array kinds (ClassifyArrayTid).
inline constexpr uint8_t kArrayKindDeviceSet = 0;    // a device first, more than one entry
inline constexpr uint8_t kArrayKindWrapper = 1;      // the wrapper array of one device
inline constexpr uint8_t kArrayKindMemberArray = 2;  // a member of an array over arrays
inline constexpr uint8_t kArrayKindVirtualDisk = 3;  // used by the host, several wrappers
inline constexpr uint8_t kArrayKindOverArrays = 4;   // its components are arrays
inline constexpr uint8_t kArrayKindHotSpare = 5;     // used by the IOP, one wrapper
inline constexpr uint8_t kArrayKindJbod = 6;         // used by the host, one wrapper
inline constexpr uint8_t kArrayKindUnowned = 7;      // used by the IOP, several wrappers

// Device status table (page 0x2A) status codes, bits 0-3 of an entry's byte 2. Written with
// kDeviceStatusChange added.
inline constexpr uint8_t kDeviceStatusGood = 0x00;
inline constexpr uint8_t kDeviceStatusFailed = 0x03;
inline constexpr uint8_t kDeviceStatusRebuilding = 0x04;
inline constexpr uint8_t kDeviceStatusWarning = 0x05;
inline constexpr uint8_t kDeviceStatusFormatting = 0x08;
inline constexpr uint8_t kDeviceStatusGoodAlternate = 0x14;
inline constexpr uint8_t kDeviceStatusChange = 0x80;
inline constexpr uint8_t kDeviceStatusCodeMask = 0x0F;

inline constexpr uint8_t kPageDeviceStatus = vendor_page::kDeviceStatus;
inline constexpr uint32_t kDeviceStatusPageBytes = 0x106;  // room for 64 entries
inline constexpr uint32_t kDeviceStatusMaxEntries = 64;

// The LCT entry with this LocalTID, or none.
const LctRecord* FindLctEntry(uint32_t tid, const Lct& lct);

// The 12-bit UserTID of the entry `tid`: kOk, or kNotInLct when no entry has that LocalTID.
ArrayResult GetUserTid(uint32_t tid, const Lct& lct, uint32_t& userTid);

// The kind of the array entry `tid`. Answers kOk; kNotInLct when nothing uses the array or its
// own UserTID cannot be found; kBadTree when `tid` is not an array of organization 0, a component
// is of another class, or a component's components cannot be found.
ArrayResult ClassifyArrayTid(uint32_t tid, const Lct& lct, uint8_t& kind);

// The map state the LCT gives device `tid` used by its wrapper array `userTid`. Answers kOk; the
// lookup's result when the wrapper is not in the LCT; kNotInLct (state left unknown) when the
// wrapper's user is an array of a kind that holds no device state; or what ClassifyArrayTid
// answered.
ArrayResult MapStateFromLct(uint32_t tid, uint32_t userTid, const Lct& lct, uint8_t& state);

// The class-0x51 entry whose UserTID is `arrayTid`: kOk and its TID, or kNotInLct.
ArrayResult FindDeviceOfWrapper(uint32_t arrayTid, const Lct& lct, uint32_t& deviceTid);

// Replaces the context's map by one entry per SCSI peripheral of organization 0, in LCT order, with
// the address, member tag, map state and status read from the board. Single devices that do not
// answer do not stop it. Answers kOk, or kNoMemory (the map is then empty).
ArrayResult BuildDeviceMapFromLct(const BoardContext& board);

// Reads page 0x2A and sets the map state and status of every disk that answers, then gives
// member tags to the free ones. Answers kOk, or kPageFailed when the page cannot be read.
ArrayResult ReadDeviceStates(const BoardContext& board);

// Asks the board to set `device`'s status in page 0x2A to `status` (0, 3 or 4), then reads the
// LCT and the states again. Answers kOk; kNotInLct when the device is not in the table or the new
// status does not show; kPageFailed when a page or the LCT cannot be read or written; kRefused
// for another status; kNotFound when the device is not in the map; or what ReadDeviceStates
// answered.
ArrayResult SetDeviceStatus(const BoardContext& board, const PhysicalDeviceRecord& device,
                            uint8_t status);

// Reads the device status table and writes it back with `status` + kDeviceStatusChange in the
// entry of each of `addresses` (each address changes one entry at most). Answers kOk, or
// kPageFailed when the table cannot be read; the write is not judged.
ArrayResult WriteDeviceStatuses(const BoardContext& board, const hw::DeviceAddressList& addresses,
                                uint8_t status);

// Gives every map entry whose tag is 0 a random tag from the board's source that no array of the
// LCT and no other entry carries. The tags live only in the map until an array is created with
// them. Answers kOk.
ArrayResult AssignMemberTags(const BoardContext& board);

// Brings `record` up to date with the device of `entry`. A device that no longer answers gets
// map state kMapStateMissing and the answer kOk; one whose capacity cannot be read gets
// kMapStateNoCapacity. A record whose serial number the device still reports is left as it is.
// Answers kOk; kNotInLct when the device's UserTID is not in the LCT; kPageFailed; kNotFound when
// the record is not the entry's; kDeviceBusy; or another failure of reading the device.
ArrayResult ReadPhysicalDeviceRecord(const BoardContext& board, DeviceMapEntry& entry,
                                     PhysicalDeviceRecord& record);

// Reads the standard INQUIRY data, the unit serial number (when `serial` is given) and, for a
// disk, the last block address and block size from device `tid`. Answers kOk, kDeviceGone,
// kDeviceBusy, kDeviceNoCapacity, kDeviceTimedOut, kDeviceFailed for another time-out, or
// kPageFailed when the standard INQUIRY fails.
ArrayResult ReadDeviceIdentity(const BoardContext& board, uint32_t tid,
                               uint8_t inquiry[kInquiryBytes], uint32_t& lastBlock,
                               uint32_t& blockSize, std::string* serial);

// Fills `record` for `tid` (a device, or the wrapper array of one) from what ReadDeviceIdentity
// read and the device's address and information groups. Answers kOk; kNotInLct; kNotFound when
// `tid` is neither a device nor an array; kNoTarget when a group reached no target; kPageFailed
// when a group read failed.
ArrayResult FillPhysicalDeviceRecord(const BoardContext& board, uint32_t tid,
                                     PhysicalDeviceRecord& record, uint32_t lastBlock,
                                     uint32_t blockSize, const uint8_t inquiry[kInquiryBytes],
                                     const std::string& serial);
