/*
 * Serves the battery page, steps a calibration through its phases and keeps the whole state as one
 * text record. StartCalibration selects a phase table and enters its first row; after that the
 * state moves when SettleBattery is called with a later time, which works out the phases that have
 * run out and logs write-back switches on the way. The page handlers share the same BoardBattery,
 * so MODE SENSE reports the status of the phase last entered, and SettleBattery has to run first
 * for that to be current.
 */
#include "platform/board/BoardBattery.h"

#include <sstream>
#include <vector>

#include "platform/board/BoardEvents.h"
#include "platform/board/BoardPageCommands.h"
#include "platform/board/BoardScsi.h"
#include "platform/passthrough/ByteOrder.h"

namespace {

constexpr uint16_t kStatusGood = 1;
constexpr uint8_t kCalibrationInitial = 1;
constexpr uint8_t kCalibrationMaintenance = 2;

struct Phase {
    uint16_t status;
    int writeBack;  // -1 no entry; 0 write back switched off; 1 switched on again
};

// The first charge has no entry because no discharge has switched write back off before it.
constexpr Phase kInitialPhases[] = {{0x8002, -1}, {0x8003, 0}, {0x8102, 1}};
constexpr Phase kMaintenancePhases[] = {{0x4002, 0}, {0x4003, 1}};

// The phases of the running calibration and their count.
const Phase* Phases(const BoardBattery& b, size_t& count) {
    if (b.calibration == kCalibrationInitial) {
        count = std::size(kInitialPhases);
        return kInitialPhases;
    }
    if (b.calibration == kCalibrationMaintenance) {
        count = std::size(kMaintenancePhases);
        return kMaintenancePhases;
    }
    // With no calibration running, the null table tells SettleBattery that there is nothing to
    // move.
    count = 0;
    return nullptr;
}

void EnterPhase(BoardBattery& b, BoardEventLog& log, const Phase& phase) {
    b.status = phase.status;
    if (phase.writeBack >= 0) {
        std::vector<uint8_t> data(8, 0);
        // The state before is derived as the opposite of the new one, so a row may carry 0 or 1
        // only where write back really flips.
        data[4] = phase.writeBack == 0 ? 1 : 0;  // write back before
        data[5] = static_cast<uint8_t>(phase.writeBack);
        AppendBoardEvent(log, vendor_page::kEventBatteryWriteBack, std::move(data));
    }
}

}  // namespace

void ModeSenseBattery(const BoardBattery& b, ScsiOutcome& outcome) {
    if (!b.present) {
        board_pages::Refuse(outcome, board_pages::kAscInvalidFieldInCdb);
        return;
    }
    std::vector<uint8_t> page(BoardBattery::kPageBytes, 0);
    page[0] = vendor_page::kBattery;
    // The length byte leaves out the page code and itself: 90 - 2 = 88.
    page[1] = BoardBattery::kPageBytes - 2;
    PutBigEndian16(page.data() + 2, b.status);
    PutBigEndian16(page.data() + 0x0E, b.holdUp);
    PutBigEndian16(page.data() + 0x18, b.writeThrough);
    PutBigEndian16(page.data() + 0x1A, b.predictive);
    page[0x1F] = b.thresholds;
    PutBigEndian16(page.data() + 0x20, b.largest);
    PutBigEndian32(page.data() + 0x26, b.installed);
    board_pages::ModeSenseData(outcome, page);
}

void ModeSelectBattery(BoardBattery& b, const uint8_t* page, uint32_t length,
                       ScsiOutcome& outcome) {
    if (!b.present) {
        board_pages::Refuse(outcome, board_pages::kAscInvalidFieldInParameters);
        return;
    }
    if (length != BoardBattery::kPageBytes) {
        board_pages::Refuse(outcome, board_pages::kAscParameterListLength);
        return;
    }
    uint16_t writeThrough = GetBigEndian16(page + 0x18);
    uint16_t predictive = GetBigEndian16(page + 0x1A);
    uint8_t thresholds = page[0x1F] & 0x03;
    // Compares minutes with seconds: with `largest` at 7200, 120 minutes passes and 121 (7260) is
    // refused. A threshold whose bit is off is stored without this check.
    auto tooLarge = [&](uint8_t bit, uint16_t minutes) {
        return (thresholds & bit) != 0 && uint32_t{minutes} * 60 > b.largest;
    };
    if (tooLarge(0x01, writeThrough) || tooLarge(0x02, predictive)) {
        board_pages::Refuse(outcome, board_pages::kAscInvalidFieldInParameters);
        return;
    }
    // Stored only after both thresholds have passed, so a refused page leaves the battery as it
    // was.
    b.writeThrough = writeThrough;
    b.predictive = predictive;
    b.thresholds = thresholds;
    outcome.changed = true;
}

void StartCalibration(BoardBattery& b, BoardEventLog& log, uint8_t parameter, int64_t now,
                      ScsiOutcome& outcome) {
    if (!b.present || b.calibration != 0) {
        board_pages::Refuse(outcome, board_pages::kAscCommandSequence);
        return;
    }
    // Must be set before the call of Phases below, which picks the table by it and returns null
    // for 0.
    b.calibration = parameter == 1 ? kCalibrationMaintenance : kCalibrationInitial;
    b.phase = 0;
    b.phaseStart = now;
    size_t count = 0;
    EnterPhase(b, log, Phases(b, count)[0]);
    outcome.changed = true;
}

bool SettleBattery(BoardBattery& b, BoardEventLog& log, int64_t now) {
    size_t count = 0;
    const Phase* phases = Phases(b, count);
    if (phases == nullptr) {
        return false;
    }
    int64_t length = int64_t{b.phaseSeconds} * 1000;
    bool changed = false;
    // One pass for each phase that has run out, so a long gap still logs each switch. With
    // 60-second phases, an initial calibration started at 0 and settled at 130000 goes through
    // 60000 and 120000 and stays in phase 2.
    while (b.calibration != 0 && now - b.phaseStart >= length) {
        // Steps by the phase length instead of jumping to `now`, so time already spent in the next
        // phase counts.
        b.phaseStart += length;
        changed = true;
        if (++b.phase >= count) {
            b.calibration = 0;
            b.phase = 0;
            b.status = kStatusGood;
            break;
        }
        EnterPhase(b, log, phases[b.phase]);
    }
    return changed;
}

bool ReadBatteryRecord(const RecordFieldMap& fields, BoardBattery& b, std::string& error) {
    CRecordFields r(fields, error);
    if (!r.Flag("present", b.present) || !r.Number("status", b.status, 0, 0xFFFF) ||
        !r.Number("hold-up", b.holdUp, 0, 0xFFFF) ||
        !r.Number("write-through", b.writeThrough, 0, 0xFFFF) ||
        !r.Number("predictive", b.predictive, 0, 0xFFFF) ||
        !r.Number("thresholds", b.thresholds, 0, 3) || !r.Number("largest", b.largest, 0, 0xFFFF) ||
        !r.Number("installed", b.installed, 0, UINT32_MAX) ||
        !r.Number("calibration", b.calibration, 0, kCalibrationMaintenance) ||
        !r.Number("phase", b.phase, 0, 2) || !r.SignedNumber("since", b.phaseStart, 0, INT64_MAX) ||
        !r.Number("phase-seconds", b.phaseSeconds, 1, 86400 * 30) || !r.Done()) {
        return false;
    }
    size_t count = 0;
    // The range above admits phase 2, which a maintenance calibration with its two phases does not
    // have.
    if (Phases(b, count) != nullptr && b.phase >= count) {
        error = "battery phase beyond its calibration";
        return false;
    }
    return true;
}

std::string FormatBattery(const BoardBattery& b) {
    std::ostringstream out;
    // The names must match those ReadBatteryRecord asks for; the uint8_t fields are widened
    // because a stream prints them as characters.
    out << "battery present=" << (b.present ? "yes" : "no") << " status=" << RecordHex(b.status)
        << " hold-up=" << b.holdUp << " write-through=" << b.writeThrough
        << " predictive=" << b.predictive << " thresholds=" << unsigned{b.thresholds}
        << " largest=" << b.largest << " installed=" << b.installed
        << " calibration=" << unsigned{b.calibration} << " phase=" << unsigned{b.phase}
        << " since=" << b.phaseStart << " phase-seconds=" << b.phaseSeconds << "\n";
    return out.str();
}
