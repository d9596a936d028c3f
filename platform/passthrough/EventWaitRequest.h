// Which pass-through requests the board may hold for as long as it has nothing to report: the
// event wait, a LOG SENSE of the event log page with the wait bit, sent to the board itself. Every
// other request is answered as soon as the board has run it, which lets a caller bound the wait.
#pragma once

#include <cstdint>

// Whether `cdb` (`cdbLength` bytes) is a LOG SENSE of the event log page that waits for an event.
bool IsEventWaitCdb(const uint8_t* cdb, uint32_t cdbLength);

// Whether the pass-through call of `code` on `buffer` (`length` bytes) is an I2O message that
// carries an event wait to the board itself (TID 0).
bool IsEventWaitRequest(uint32_t code, const uint8_t* buffer, uint32_t length);
