// The I2O message frame as the board reads requests and writes replies: offsets, flags, function
// codes and status values. All multi-byte fields are little-endian.
#pragma once

#include <cstdint>

namespace i2o {

// Request frame header.
inline constexpr uint32_t kVersionOffset = 0;  // bits 0-3 version, 4-7 SGL offset in words
inline constexpr uint32_t kMessageFlagsOffset = 1;
inline constexpr uint32_t kMessageSizeOffset = 2;   // u16, in 32-bit words
inline constexpr uint32_t kFunctionWordOffset = 4;  // target 0-11, initiator 12-23, function 24-31
inline constexpr uint32_t kInitiatorContextOffset = 8;
inline constexpr uint32_t kTransactionContextOffset = 12;
inline constexpr uint32_t kPayloadOffset = 16;

inline constexpr uint8_t kVersion1 = 0x01;
inline constexpr uint32_t kInitiatorHost = 1;
inline constexpr uint32_t kMaxTid = 0xFFF;
inline constexpr uint16_t kFrameWords = 0x7F;  // the room of one 508-byte frame

// Reply frame.
inline constexpr uint8_t kReplyFlag = 0x80;
inline constexpr uint8_t kFailureFlag = 0x20;
inline constexpr uint32_t kDetailedStatusOffset = 16;  // u16
inline constexpr uint32_t kScsiStatusOffset = 16;
inline constexpr uint32_t kHbaStatusOffset = 17;
inline constexpr uint32_t kRequestStatusOffset = 19;  // the failure code in a failure reply
inline constexpr uint32_t kTransferredOffset = 20;
inline constexpr uint32_t kSenseCountOffset = 24;
inline constexpr uint32_t kSenseOffset = 28;

// Function codes.
inline constexpr uint8_t kFunctionUtilParamsGet = 0x06;
inline constexpr uint8_t kFunctionExecLctNotify = 0xA2;
inline constexpr uint8_t kFunctionPrivate = 0xFF;

// Private messages of the board's organization.
inline constexpr uint32_t kPrivateXFunctionOffset = 16;     // u16
inline constexpr uint32_t kPrivateOrganizationOffset = 18;  // u16
inline constexpr uint16_t kOrganizationPrivate = 0x1B;
inline constexpr uint16_t kXFunctionScsiPassThrough = 0x81;
inline constexpr uint16_t kXFunctionMemoryRead = 0x100;
inline constexpr uint16_t kXFunctionMemoryReadAlternate = 0x101;
inline constexpr uint16_t kXFunctionMemoryWrite = 0x102;

// Private SCSI pass-through payload.
inline constexpr uint32_t kScsiTargetOffset = 20;  // u32: TID 0-11, flags below
inline constexpr uint32_t kScsiControllerCommandFlag = 1u << 16;
inline constexpr uint32_t kScsiPhysicalFlag = 1u << 17;
inline constexpr uint32_t kScsiCdbLengthOffset = 24;
inline constexpr uint32_t kScsiScbFlagsOffset = 26;  // u16
inline constexpr uint32_t kScsiCdbOffset = 28;
inline constexpr uint32_t kScsiCdbRoom = 16;
inline constexpr uint32_t kScsiByteCountOffset = 44;
inline constexpr uint16_t kScbFlagsBase = 0x2020;
inline constexpr uint16_t kScbFlagDataIn = 0x4000;   // from the device
inline constexpr uint16_t kScbFlagDataOut = 0x8000;  // to the device
inline constexpr uint32_t kScsiMessageWords = 12;

// Controller-memory payload.
inline constexpr uint32_t kMemoryItemOffset = 20;
inline constexpr uint32_t kMemoryOffsetOffset = 24;
inline constexpr uint32_t kMemoryLengthOffset = 28;
inline constexpr uint32_t kMemoryMessageBytes = 32;
inline constexpr uint32_t kMemoryItemCount = 4;

// ExecLctNotify payload.
inline constexpr uint32_t kLctClassOffset = 16;
inline constexpr uint32_t kLctChangeIndicatorOffset = 20;
inline constexpr uint32_t kLctAllClasses = 0xFFFFFFFF;

// The LCT: a 3-word header, then 9-word entries.
inline constexpr uint32_t kLctHeaderBytes = 12;
inline constexpr uint32_t kLctHeaderWords = 3;
inline constexpr uint32_t kLctEntryBytes = 36;
inline constexpr uint32_t kLctEntryWords = 9;

// Simple SG element: u32 flags (24-31) and count (0-23), u32 address.
inline constexpr uint32_t kSgElementBytes = 8;
inline constexpr uint8_t kSgSimpleEndOfBuffer = 0x50;
inline constexpr uint8_t kSgHostToDevice = 0x04;
inline constexpr uint8_t kSgLastElement = 0x80;
inline constexpr uint32_t kSgCountMask = 0x00FFFFFF;

// Request status (offset 19 of a normal reply).
inline constexpr uint8_t kRequestSuccess = 0x00;
inline constexpr uint8_t kRequestErrorNoDataTransfer = 0x05;
inline constexpr uint8_t kRequestErrorPartialTransfer = 0x06;
inline constexpr uint8_t kRequestTransactionError = 0x0B;

// Detailed status.
inline constexpr uint16_t kDetailReplyBufferFull = 0x03;
inline constexpr uint16_t kDetailInsufficientResourceHard = 0x06;
inline constexpr uint16_t kDetailUnsupportedFunction = 0x09;
inline constexpr uint16_t kDetailInvalidOffset = 0x0F;
inline constexpr uint16_t kDetailInvalidParameter = 0x10;
inline constexpr uint16_t kDetailDeviceNotAvailable = 0x1B;

// Failure codes (offset 19 of a failure reply).
inline constexpr uint8_t kFailureCongestion = 0x83;
inline constexpr uint8_t kFailureInvalidOffset = 0x89;
inline constexpr uint8_t kFailureFrameTooSmall = 0x8B;
inline constexpr uint8_t kFailureFrameTooLarge = 0x8C;
inline constexpr uint8_t kFailureInvalidTarget = 0x8D;

// SCSI status and adapter (HBA) status of SCSI replies.
inline constexpr uint8_t kScsiStatusGood = 0x00;
inline constexpr uint8_t kScsiStatusCheckCondition = 0x02;
inline constexpr uint8_t kScsiStatusBusy = 0x08;
inline constexpr uint8_t kScsiStatusCommandTerminated = 0x22;
inline constexpr uint8_t kHbaOk = 0x00;
inline constexpr uint8_t kHbaAdapterBusy = 0x05;
inline constexpr uint8_t kHbaSelectionTimeout = 0x0A;
inline constexpr uint8_t kHbaCommandTimeout = 0x0B;
inline constexpr uint8_t kHbaBusReset = 0x0E;
inline constexpr uint8_t kHbaResourceUnavailable = 0x34;
inline constexpr uint8_t kHbaBusBusy = 0x3F;

// Parameter groups (UtilParamsGet).
inline constexpr uint16_t kGroupDdmIdentity = 0xF101;
inline constexpr uint16_t kGroupDeviceAddress = 0x8000;
inline constexpr uint16_t kGroupScsiDeviceInfo = 0x0000;
inline constexpr uint32_t kDdmIdentityBytes = 0x2F;
inline constexpr uint32_t kDeviceAddressBytes = 16;
inline constexpr uint32_t kScsiDeviceInfoBytes = 32;
inline constexpr uint32_t kParamsResultHeaderBytes = 8;
inline constexpr uint16_t kParamsOperationFieldGet = 1;
inline constexpr uint16_t kParamsAllFields = 0xFFFF;

// I2O classes, as they appear in LCT class words and retry classes.
inline constexpr uint32_t kClassExecutive = 0x000;
inline constexpr uint32_t kClassRandomBlockStorage = 0x010;  // the board's arrays
inline constexpr uint32_t kClassScsiPeripheral = 0x051;
inline constexpr uint32_t kClassScsiAdapter = 0x080;
inline constexpr uint32_t kClassPrivateScsiPeripheral = 0x1B0051;

}  // namespace i2o
