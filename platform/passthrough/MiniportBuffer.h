// The buffer layout that the board's miniport driver accepts on its pass-through: a fixed
// SRB_IO_CONTROL header followed by the request. Both the hardware layer (which builds these
// buffers) and the simulated board (which answers them) read this one definition.
#pragma once

#include <cstdint>

namespace miniport {

// The I/O control code of the miniport pass-through.
inline constexpr uint32_t kIoctlScsiMiniport = 0x4D008;

// SRB_IO_CONTROL header, byte offsets.
inline constexpr uint32_t kHeaderLengthOffset = 0x00;
inline constexpr uint32_t kSignatureOffset = 0x04;
inline constexpr uint32_t kTimeoutOffset = 0x0C;
inline constexpr uint32_t kControlCodeOffset = 0x10;
inline constexpr uint32_t kReturnCodeOffset = 0x14;
inline constexpr uint32_t kLengthOffset = 0x18;
inline constexpr uint32_t kHeaderLength = 0x1C;

// Eight bytes of signature: the text and its terminating zero.
inline constexpr char kSignature[8] = {'T', 'R', 'V', 'I', 'O', 'C', 'T', '\0'};
inline constexpr uint32_t kSignatureLength = 8;
inline constexpr uint32_t kNoTimeout = 0xFFFFFFFF;

// Control codes.
inline constexpr uint32_t kControlI2OMessage = 2;
inline constexpr uint32_t kControlProbe = 3;

// The probe: header plus 0x70 bytes, into which the driver writes its signature.
inline constexpr uint32_t kProbeLength = 0x8C;
inline constexpr char kDriverSignature[6] = {'v', 'O', 'v', 'S', 'i', 'G'};
inline constexpr uint32_t kDriverSignatureLength = 6;

// An I2O message buffer: header, request message (its own size), reply area, data area.
inline constexpr uint32_t kFrameSize = 0x1FC;  // room of one message frame
inline constexpr uint32_t kReplyAreaSize = 0x218;
inline constexpr uint32_t kMessageBufferBase =
    kHeaderLength + kFrameSize + kReplyAreaSize;  // 0x430

}  // namespace miniport
