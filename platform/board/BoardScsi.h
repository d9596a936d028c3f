// The SCSI commands the board's devices and the board itself answer. Pure functions over the
// board's model: each takes a CDB and the data sent, and gives the status, the data read and
// the sense bytes, as a device would.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/board/BoardModel.h"

struct ScsiOutcome {
    uint8_t status = 0;         // SCSI status
    std::vector<uint8_t> data;  // data for the host, before the allocation length is applied
    std::array<uint8_t, 18> sense{};
    uint32_t senseLength = 0;
    bool changed = false;  // the command changed the model, which must be saved
    // A failed command whose data still goes to the host and whose changes stand.
    bool dataWithError = false;
    bool endsEventWait = false;  // the command ends every blocked wait for an event
};

// Sense keys and codes the board uses.
inline constexpr uint8_t kSenseNotReady = 0x02;
inline constexpr uint8_t kSenseHardwareError = 0x04;
inline constexpr uint8_t kSenseIllegalRequest = 0x05;
inline constexpr uint8_t kSenseUnitAttention = 0x06;
inline constexpr uint8_t kSenseAbortedCommand = 0x0B;
inline constexpr uint8_t kAscPowerOnOrReset = 0x29;

// Makes `outcome` a check condition with fixed-format sense data.
void SetCheckCondition(ScsiOutcome& outcome, uint8_t key, uint8_t asc, uint8_t ascq);

// A command to a present device. `dataOut` holds what the host sent.
ScsiOutcome RunDeviceCommand(BoardDevice& device, const uint8_t* cdb, uint32_t cdbLength,
                             const std::vector<uint8_t>& dataOut);

// A command to the board itself (TID 0).
ScsiOutcome RunBoardCommand(BoardModel& model, const uint8_t* cdb, uint32_t cdbLength,
                            const std::vector<uint8_t>& dataOut);

// The length of a CDB by its operation code's group; 0 for groups the board does not know.
uint32_t CdbLength(uint8_t opcode);
