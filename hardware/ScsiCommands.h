// SCSI commands through the board's private SCSI pass-through, and the page commands built on
// them. Every function answers an I2OResult and never throws. SCSI structures
// are big-endian.
#pragma once

#include <cstdint>

#include "hardware/I2OInterface.h"
#include "hardware/I2ORequests.h"
#include "platform/passthrough/PassThrough.h"

// Direction of a command's data.
inline constexpr int kScsiNoData = 0;
inline constexpr int kScsiDataIn = 1;   // from the device
inline constexpr int kScsiDataOut = 2;  // to the device

// Adapter codes (out value of ScsiPassThrough).
inline constexpr uint32_t kAdapterOk = 0;
inline constexpr uint32_t kAdapterCommandTimeout = 1;
inline constexpr uint32_t kAdapterSelectionTimeout = 2;
inline constexpr uint32_t kAdapterOther = 0xFFFF;

inline constexpr uint32_t kMaxCdbLength = 16;

// Runs `cdb` (at most 16 bytes) at `tid`. For a read the caller's `data` receives `dataLength`
// bytes when anything was transferred. Out: `transferred` (at most `dataLength`), `adapterCode`,
// `scsiStatus`. With a sense buffer of non-zero `*senseLength`, a failed command with check
// condition or command terminated leaves its sense bytes there and their count in
// `*senseLength` (0 otherwise). Answers kOk, kCommandFailed, kNoMemory, kNotSent, kBadReply,
// kBadArgument, kScsiError, kTimeout or kNoTarget.
I2OResult ScsiPassThrough(const BoardContext& board, const uint8_t* cdb, uint32_t cdbLength,
                          int direction, uint8_t* data, uint32_t dataLength, uint32_t tid,
                          uint32_t& transferred, uint32_t& adapterCode, uint8_t& scsiStatus,
                          bool physical, bool controllerCommand, uint8_t* sense,
                          uint32_t* senseLength);

// A controller command without sense data: the physical device unless `logicalLevel`. kScsiError
// and kTimeout become kCommandFailed.
I2OResult ScsiCommand(const BoardContext& board, const uint8_t* cdb, uint32_t cdbLength,
                      int direction, uint8_t* data, uint32_t length, uint32_t tid,
                      bool logicalLevel);

// A command to the physical device with sense data; results as ScsiPassThrough.
I2OResult ScsiCommandWithSense(const BoardContext& board, const uint8_t* cdb, uint32_t cdbLength,
                               int direction, uint8_t* data, uint32_t length, uint32_t tid,
                               uint8_t& scsiStatus, uint32_t& adapterCode, uint32_t& transferred,
                               uint8_t* sense, uint32_t* senseLength);

// MODE SENSE(10) of page `pageCode` (current values, no block descriptors): the page's bytes
// after the 8-byte header into `out`; `length` in is the room, out the bytes given (never more
// than the board sent). Answers kOk, kNoMemory, kPageNoTarget or kNotSent.
I2OResult ModeSense10(const BoardContext& board, uint8_t pageCode, uint8_t* out, uint32_t& length,
                      uint32_t tid);

// MODE SELECT(10) of the page `page` (`length` bytes, saved). Answers kOk, kTooLong, kNoMemory,
// kPageNoTarget or kNotSent.
I2OResult ModeSelect10(const BoardContext& board, const uint8_t* page, uint32_t length,
                       uint32_t tid, bool logicalLevel);

// LOG SENSE of page `pageCode`: the page's bytes after its 4-byte header into `out`; `length` in
// is the room, out the bytes given. Answers kOk, kNoMemory, kNotSent, or kBadPage when another
// page came back.
I2OResult LogSense(const BoardContext& board, uint8_t pageCode, bool saveParameters, uint8_t* out,
                   uint32_t& length, uint32_t tid, bool controlBit7, bool controlBit6);

// LOG SENSE as above that also hands back what the board transferred with a failed command: the
// answer is the command's (kNotSent when it failed), `out` and `length` hold the page bytes that
// came back either way (length 0 when none did).
I2OResult LogSenseKeepingData(const BoardContext& board, uint8_t pageCode, bool saveParameters,
                              uint8_t* out, uint32_t& length, uint32_t tid, bool controlBit7,
                              bool controlBit6);

// The board's vendor command `action` with `parameter`. Action 0x25 reads `*length` bytes into
// `data`; the others move no data. Answers kOk, kCommandFailed, or kBadArgument for an action
// the board does not take.
I2OResult VendorCommand(const BoardContext& board, uint8_t action, uint8_t parameter, uint32_t tid,
                        uint8_t* data, uint32_t* length);
