// The handlers behind RunPageCommand, shared by the files of the board's pages part. Each works
// on the board's model and fills the outcome as a device would answer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/board/BoardModel.h"
#include "platform/board/BoardScsi.h"
#include "platform/passthrough/VendorPages.h"

namespace board_pages {

inline constexpr uint8_t kAscParameterListLength = 0x1A;
inline constexpr uint8_t kAscInvalidOpcode = 0x20;
inline constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr uint8_t kAscInvalidFieldInParameters = 0x26;
inline constexpr uint8_t kAscCommandSequence = 0x2C;
inline constexpr uint32_t kModeHeaderBytes = vendor_page::kModeHeaderBytes;

// A MODE SENSE(10) answer: the 8-byte header, then `page`.
void ModeSenseData(ScsiOutcome& outcome, const std::vector<uint8_t>& page);

void Refuse(ScsiOutcome& outcome, uint8_t asc);

// Array and disk pages. Each answers false when it does not serve this page at this TID.
bool ModeSenseArrays(const BoardModel& model, uint16_t tid, uint8_t page, int64_t now,
                     ScsiOutcome& outcome);
bool ModeSelectArrays(BoardModel& model, uint16_t tid, const uint8_t* page, uint32_t length,
                      int64_t now, ScsiOutcome& outcome);

// Marks members that have gone as failed, ends every operation whose time is up, lets spares
// take over and settles the alarm. True when the model changed.
bool SettleOperations(BoardModel& model, int64_t now);
// Takes the progress of every running operation up to `now` into its done count, so that a
// change of the operation rate applies from `now` on.
bool RebaseOperations(BoardModel& model, int64_t now);

// The array status the page reports (page byte 2 on read).
uint8_t ArrayStatus(const BoardModel& model, const BoardArray& array, int64_t now);
// The number of arrays used by the host that are reduced or failed.
uint32_t DegradedArrays(const BoardModel& model, int64_t now);
// Whether the board drives the disk's amber LED itself (failed or rebuilding).
bool BoardUsesLed(const BoardModel& model, uint16_t diskTid);
BoardDiskState& DiskState(BoardModel& model, uint16_t diskTid);

// Controller pages and vendor commands.
bool ModeSenseController(const BoardModel& model, uint16_t tid, uint8_t page, int64_t now,
                         ScsiOutcome& outcome);
bool ModeSelectController(BoardModel& model, uint16_t tid, const uint8_t* page, uint32_t length,
                          int64_t now, ScsiOutcome& outcome);
bool LogSenseController(BoardModel& model, uint16_t tid, const uint8_t* cdb, int64_t now,
                        ScsiOutcome& outcome);
bool VendorCommand(BoardModel& model, uint16_t tid, uint8_t action, uint8_t parameter, int64_t now,
                   ScsiOutcome& outcome);

// Keeps the NVRAM image's last byte such that all 128 add up to 0.
void SealNvram(BoardPages& pages);

}  // namespace board_pages
