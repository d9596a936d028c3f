// The I2O requests the controller code sends: read the logical configuration table, read a
// parameter group of a device, read or write controller memory. Plain functions over the board's
// context (BoardContext.h: the handle, and the CI2OInterface whose pool gives the two frames of
// each exchange); each answers an I2OResult and never throws.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware/BoardContext.h"
#include "hardware/HardwareResult.h"
#include "hardware/I2OInterface.h"
#include "platform/passthrough/PassThrough.h"

// The room of the first LCT request, in entries.
inline constexpr uint32_t kLctFirstCapacity = 250;
inline constexpr uint32_t kLctAttempts = 5;

// Reads the whole LCT into the context's LCT, growing the request while the table does not fit (at
// most five requests). Answers kOk; kNoMemory (no frame, or no memory for the records: the LCT is
// then empty); kNotSent (not sent, request status not 0, or still too large after the last
// request); kBadReply (or a table size below the header's). On kNotSent and kBadReply the LCT keeps
// its previous contents.
I2OResult ReadLct(const BoardContext& board);

// UtilParamsGet to `tid` with the operation list `operations` and the result buffer `result`
// (both lengths multiples of 4, else kBadArgument). Answers kOk with the little-endian result
// block, kNoMemory, kNotSent, kBadReply, or kNoTarget when the board knows no such target.
I2OResult GetParams(const BoardContext& board, uint32_t tid, const uint8_t* operations,
                    uint32_t operationsLength, uint8_t* result, uint32_t resultLength);

// Group readers: the group's bytes, multi-byte fields in host order. Each answers kOk, kNoMemory,
// kNotSent when the result count is 0, kBadReply when the block status is not 0, or what
// GetParams answered.
//
// DDM identity 0xF101 of the IOP (0x2F bytes): u16 DDM TID at 0, module name 24 bytes at 2,
// module version 8 bytes at 26, serial number format at 34, serial number 12 bytes at 35.
inline constexpr uint32_t kDdmIdentityBytes = 0x2F;
I2OResult GetDdmIdentity(const BoardContext& board, uint8_t identity[kDdmIdentityBytes]);

// Device address 0x8000 of a device (16 bytes): device type at 0, flags at 1, u16 bus (channel)
// at 2, u32 identifier (target id) at 4, LUN information 8 bytes at 8 (the LUN at 9).
inline constexpr uint32_t kDeviceAddressBytes = 16;
I2OResult GetDeviceAddressGroup(const BoardContext& board, uint32_t tid,
                                uint8_t address[kDeviceAddressBytes]);

// SCSI device information 0x0000 of a device (32 bytes): u32 identifier at 4, u32 queue depth at
// 16, negotiated offset at 21, negotiated data width at 22, negotiated synchronous rate 8 bytes
// at 24.
inline constexpr uint32_t kDeviceInfoBytes = 32;
I2OResult GetDeviceInfoGroup(const BoardContext& board, uint32_t tid,
                             uint8_t info[kDeviceInfoBytes]);

// Reads (x-function 0x100 or 0x101) or writes (0x102) `length` bytes of controller memory item
// `item` (0-3) at `offset`. Answers kOk, kNoMemory, kNotSent, kBadReply, or kBadArgument for
// another x-function, an item above 3 or a zero length.
I2OResult PrivateMemoryAccess(const BoardContext& board, uint16_t xFunction, uint32_t item,
                              uint32_t offset, uint8_t* buffer, uint32_t length);

// Hooks the hardware object calls; this host needs none of them to act. The reset hook reports
// the reset as done (1).
int LogToBinaryLog(CPassThroughHandle* handle, uint32_t tag, const uint8_t* entry, uint32_t length);
int NotifyHostConfigurationChange(CPassThroughHandle* handle);
int ResetControllerHook(CPassThroughHandle* handle);

// `value` as a percentage of `total`: value / (total / 100), at most 100; 0 for a total below
// 100.
uint32_t PercentOf(uint32_t value, uint32_t total);
