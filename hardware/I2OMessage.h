// Builders of the I2O request messages this system sends. Each takes a frame and its room in
// bytes (CI2OFramePool::GetFrameSize() for pool frames), clears the whole room, writes header and
// payload, and appends the simple SG list of `list` when one is given.
#pragma once

#include <cstdint>

#include "hardware/I2OBufferList.h"

// Builder results.
inline constexpr int kBuildOk = 0;
inline constexpr int kBuildNoRoom = 2;
inline constexpr int kBuildBadTid = 3;

// ExecLctNotify to the IOP for all classes, from change indicator 0.
int BuildExecLctNotify(uint8_t* frame, uint32_t room, const I2OBufferList* list);

// UtilParamsGet to `tid` (0 to 0xFFF).
int BuildUtilParams(uint8_t* frame, uint32_t room, uint32_t tid, const I2OBufferList* list);

// A private message of the board's organization (0x1B) to the IOP, 12 words before the SGL.
int BuildPrivateMessage(uint8_t* frame, uint32_t room, uint16_t xFunction,
                        const I2OBufferList* list);

// The same with a message of `size` bytes (a multiple of 4, at least 20) before the SGL.
int BuildPrivateMessageSized(uint8_t* frame, uint32_t room, uint16_t xFunction, uint32_t size,
                             const I2OBufferList* list);

// Appends one simple SG element per node of `list` after the message and records where the list
// starts. Each element's address is its slice's offset from the start of the pass-through data
// area (the slices lie back to back in list order). Answers kBuildNoRoom when the elements do not
// fit below `room`, or a node's count does not fit an element's 24 bits.
int AppendSgl(uint8_t* frame, uint32_t room, const I2OBufferList* list);

// The message size of a frame, in bytes.
uint32_t MessageBytes(const uint8_t* frame);
