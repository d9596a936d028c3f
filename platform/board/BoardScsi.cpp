/*
 * Answers SCSI commands for the simulated devices and for the board from the fields of the model.
 * RunDeviceCommand and RunBoardCommand first check that the CDB is as long as its operation code
 * demands, then switch on that code; both share Inquiry, which is handed the type and texts to
 * report. Refusals go through SetCheckCondition, which turns the outcome into status 0x02 with
 * sense bytes. The one change made to the model here is a disk's started flag, which decides
 * whether READ CAPACITY(10) is answered.
 */
#include "platform/board/BoardScsi.h"

#include <algorithm>
#include <string>

#include "platform/passthrough/ByteOrder.h"

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kStartStopUnit = 0x1B;

constexpr uint8_t kTypeDisk = 0x00;
constexpr uint8_t kTypeProcessor = 0x03;

constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr uint8_t kAscNotReady = 0x04;
constexpr uint8_t kAscqInitializingCommandRequired = 0x02;

// Writes exactly width bytes: a longer text is cut, a shorter one is filled with spaces, and no
// terminator is added. The vector must already reach at + width, as the indexing is unchecked.
void PutPadded(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
    }
}

std::vector<uint8_t> StandardInquiry(uint8_t type, const std::string& vendor,
                                     const std::string& product, const std::string& revision) {
    std::vector<uint8_t> data(36, 0);
    data[0] = type;
    data[2] = 0x02;                             // SCSI-2
    data[3] = 0x02;                             // response data format
    // Counts the bytes that follow this one, 36 - 5 = 31, so it has to change together with the
    // size of the block.
    data[4] = 31;                               // additional length
    data[7] = type == kTypeDisk ? 0x32 : 0x00;  // wide 16, synchronous, command queueing
    PutPadded(data, 8, vendor, 8);
    PutPadded(data, 16, product, 16);
    PutPadded(data, 32, revision, 4);
    return data;
}

// INQUIRY: the standard data, or the vital product data pages 0x00 and 0x80.
ScsiOutcome Inquiry(const uint8_t* cdb, uint8_t type, const std::string& vendor,
                    const std::string& product, const std::string& revision,
                    const std::string& serial) {
    ScsiOutcome outcome;
    uint32_t allocation = GetBigEndian16(cdb + 3);
    bool evpd = (cdb[1] & 0x01) != 0;
    uint8_t page = cdb[2];
    if (!evpd) {
        // A page code has a meaning only with the EVPD bit set, so one without it is refused.
        if (page != 0) {
            SetCheckCondition(outcome, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
            return outcome;
        }
        outcome.data = StandardInquiry(type, vendor, product, revision);
    } else if (page == 0x00) {
        // The 2 counts the page codes after it, 0x00 and 0x80; a new page needs its code added
        // here and the count raised.
        outcome.data = {type, 0x00, 0x00, 2, 0x00, 0x80};
    } else if (page == 0x80) {
        // Four header bytes, then the serial without padding: 12 characters give 16 bytes, with 12
        // in the length byte.
        outcome.data.assign(4 + serial.size(), 0);
        outcome.data[0] = type;
        outcome.data[1] = 0x80;
        outcome.data[3] = static_cast<uint8_t>(serial.size());
        std::copy(serial.begin(), serial.end(), outcome.data.begin() + 4);
    } else {
        SetCheckCondition(outcome, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
    }
    // A short allocation is no error: with 5 bytes asked of the standard 36, 5 go back and the
    // additional length still says 31, so the host can learn how much to ask for. An allocation of
    // 0 leaves good status and no data.
    if (outcome.data.size() > allocation) {
        outcome.data.resize(allocation);
    }
    return outcome;
}

// What a device answers to an operation it does not know, or to a CDB cut short.
ScsiOutcome InvalidOpcode() {
    ScsiOutcome outcome;
    SetCheckCondition(outcome, kSenseIllegalRequest, kAscInvalidOpcode, 0);
    return outcome;
}

// The zero test comes first because cdb[0] may only be read when there is a byte. An unknown group
// has length 0 and so passes here; the callers' switch refuses it instead.
bool CdbComplete(const uint8_t* cdb, uint32_t cdbLength) {
    return cdbLength != 0 && cdbLength >= CdbLength(cdb[0]);
}

}  // namespace

// Drops any data gathered so far and rebuilds the sense from zero, so it can be called on a partly
// filled outcome. The flags, such as changed, stay as they were.
void SetCheckCondition(ScsiOutcome& outcome, uint8_t key, uint8_t asc, uint8_t ascq) {
    outcome.status = 0x02;
    outcome.data.clear();
    outcome.sense.fill(0);
    outcome.sense[0] = 0x70;  // current error, fixed format
    outcome.sense[2] = key;
    // The bytes after this one: 18 - 8 = 10, in step with senseLength below.
    outcome.sense[7] = 10;  // additional sense length
    outcome.sense[12] = asc;
    outcome.sense[13] = ascq;
    outcome.senseLength = 18;
}

uint32_t CdbLength(uint8_t opcode) {
    // The top three bits are the group: 0x12 >> 5 is 0, so 6 bytes, and 0x25 >> 5 is 1, so 10.
    // Groups 3, 6 and 7 reach the default.
    switch (opcode >> 5) {
        case 0:
            return 6;
        case 1:
        case 2:
            return 10;
        case 4:
            return 16;
        case 5:
            return 12;
        default:
            return 0;
    }
}

ScsiOutcome RunDeviceCommand(BoardDevice& device, const uint8_t* cdb, uint32_t cdbLength,
                             const std::vector<uint8_t>&) {
    ScsiOutcome outcome;
    // The cases below read CDB bytes up to index 4 without a check of their own, so a short CDB
    // has to be turned away first.
    if (!CdbComplete(cdb, cdbLength)) {
        return InvalidOpcode();
    }
    switch (cdb[0]) {
        case kInquiry:
            return Inquiry(cdb, device.type, device.vendor, device.product, device.revision,
                           device.serial);
        case kReadCapacity10:
            if (device.type != kTypeDisk) {
                break;
            }
            if (!device.started) {
                SetCheckCondition(outcome, kSenseNotReady, kAscNotReady,
                                  kAscqInitializingCommandRequired);
                return outcome;
            }
            outcome.data.assign(8, 0);
            {
                // A capacity beyond 32 bits reports the largest address READ CAPACITY(10) can.
                uint64_t last = device.blocks == 0 ? 0 : device.blocks - 1;
                // The command reports the last block address, not the count: 1000 blocks give 999.
                // Zero blocks give 0 too, since subtracting one would wrap.
                PutBigEndian32(outcome.data.data(),
                               static_cast<uint32_t>(std::min<uint64_t>(last, UINT32_MAX)));
                PutBigEndian32(outcome.data.data() + 4, device.blockSize);
            }
            return outcome;
        case kStartStopUnit: {
            bool start = (cdb[4] & 0x01) != 0;
            // Only a real change sets changed, so repeating the command asks for no save. A device
            // that is no disk still gets good status.
            if (device.type == kTypeDisk && device.started != start) {
                device.started = start;
                outcome.changed = true;
            }
            return outcome;
        }
        default:
            break;
    }
    return InvalidOpcode();
}

// Answers INQUIRY as a processor device with the texts of the model's identity. It has no
// capacity, so 0x25 gets the invalid opcode sense here.
ScsiOutcome RunBoardCommand(BoardModel& model, const uint8_t* cdb, uint32_t cdbLength,
                            const std::vector<uint8_t>&) {
    const BoardIdentity& identity = model.identity;
    ScsiOutcome outcome;
    if (!CdbComplete(cdb, cdbLength)) {
        return InvalidOpcode();
    }
    switch (cdb[0]) {
        case kInquiry:
            return Inquiry(cdb, kTypeProcessor, identity.vendor, identity.product,
                           identity.revision, identity.serial);
        case kStartStopUnit:
            // The board has nothing to spin; it takes the command as done.
            return outcome;
        default:
            return InvalidOpcode();
    }
}
