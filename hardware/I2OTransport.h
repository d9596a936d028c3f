// Sending one I2O request to the board through the miniport pass-through: the request frame and
// its data go into one pass-through buffer, the driver answers in place, and the reply frame and
// the data read come back to the caller. The exchange is repeated while the reply says that the
// target is busy, within the budget of the request's retry class.
#pragma once

#include <cstdint>

#include "hardware/I2OBufferList.h"
#include "platform/passthrough/PassThrough.h"

// Transport results.
inline constexpr int kTransportOk = 0;
inline constexpr int kTransportNoMemory = 4;
inline constexpr int kTransportDriverFailed = 5;

// Retry classes: organization id in bits 16-31, I2O class in bits 0-15.
inline constexpr uint32_t kRetryClassExecutive = 0x000000;
inline constexpr uint32_t kRetryClassScsiPeripheral = 0x000051;
inline constexpr uint32_t kRetryClassScsiAdapter = 0x000080;
inline constexpr uint32_t kRetryClassPrivateScsi = 0x1B0051;

// How often a failed driver call is repeated while the driver still answers the probe.
inline constexpr uint32_t kFailedCallRetries = 4;

// Sends `request` (a built message) with the data of `list` (none for no data) on `handle` and
// copies the last reply into `reply` (508 bytes) and the data read into the list's read buffers.
// Answers kTransportOk when a reply came back (the caller judges its status),
// kTransportNoMemory when the pass-through buffer cannot be allocated, and
// kTransportDriverFailed when the driver refused the call: the probe failed, the driver's return
// code was not 0, failed calls ran out of retries, or the request is larger than a frame.
int SendI2OMessage(CPassThroughHandle* handle, uint32_t retryClass, const uint8_t* request,
                   uint8_t* reply, I2OBufferList* list);

// True when the driver behind `handle` answers the probe with its signature.
bool CheckDriverSignature(CPassThroughHandle* handle);

// The number of replies one send may see: 256 for the four retry classes above, else 0.
uint32_t RetryBudgetForClass(uint32_t retryClass);

// Lowers `budget` by one when `reply` asks for another attempt, sets it to 0 when the exchange
// is over, and caps it at 3 or 5 for selection and command time-outs.
void AdjustRetryBudget(uint32_t retryClass, const uint8_t* reply, uint32_t& budget);
