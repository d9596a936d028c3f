// The results of talking to the board, in two spaces: what one request or SCSI command gave
// (I2OResult, I2ORequests.h and ScsiCommands.h), and what an array, map or device operation made
// of its requests (ArrayResult, ArrayPage.h and DeviceMap.h). Each value means one thing; where an
// operation hands a request's result on, it goes through ToArrayResult and nowhere else.
#pragma once

#include <cstdint>

enum class I2OResult : uint8_t {
    kOk,
    kCommandFailed,  // failed at the device or adapter
    kNoMemory,       // no frame, or no buffer for the data
    kTooLong,        // the data does not fit one transfer
    kNotSent,        // not built, the transport failed, or the request status was not 0
    kBadReply,       // no reply flag, another function, a failure reply, a bad result block
    kBadArgument,
    kScsiError,    // request status not 0, HBA status 0, SCSI status not 0
    kTimeout,      // selection or command time-out
    kBadPage,      // another page came back, or the page holds a value out of its bounds
    kNoTarget,     // the board knows no such target (failure code 0x8D)
    kPageNoTarget  // a MODE SENSE or SELECT reached no target
};

enum class ArrayResult : uint8_t {
    kOk,
    kNotInLct,     // the change did not show in the LCT, or no readable array
    kListFull,     // more member arrays than the list holds
    kPageFailed,   // a page or LCT read or write failed, or came back short
    kRefused,      // wrong kind or state, invalid action or combination, too large
    kNotFound,     // not in the device map, or the TID is no array
    kBadTree,      // the LCT tree is not as expected
    kNoOperation,  // progress: no operation runs
    kNoMemory,
    kNoTarget,     // the page command reached no target
    kBuildFailed,  // created, but the build did not start
    kCacheFailed,  // created, but the cache policy is not set
    kBothFailed,   // created, but neither the build nor the cache policy took
    // Reading one device.
    kDeviceGone,        // selection time-out or no target
    kDeviceBusy,        // busy or unit attention: read it again later
    kDeviceNoCapacity,  // its capacity cannot be read
    kDeviceTimedOut,    // command time-out
    kDeviceFailed       // another failure of a command to the device
};

// What a request's result is to the operation that sent it: a page command that reached no
// target is kNoTarget, no memory is kNoMemory, a request the layer refused before sending is
// kRefused, and every other failure of a page or the LCT is kPageFailed.
constexpr ArrayResult ToArrayResult(I2OResult result) {
    switch (result) {
        case I2OResult::kOk:
            return ArrayResult::kOk;
        case I2OResult::kNoMemory:
            return ArrayResult::kNoMemory;
        case I2OResult::kTooLong:
        case I2OResult::kBadArgument:
            return ArrayResult::kRefused;
        case I2OResult::kNoTarget:
        case I2OResult::kPageNoTarget:
            return ArrayResult::kNoTarget;
        case I2OResult::kCommandFailed:
        case I2OResult::kNotSent:
        case I2OResult::kBadReply:
        case I2OResult::kScsiError:
        case I2OResult::kTimeout:
        case I2OResult::kBadPage:
            break;
    }
    return ArrayResult::kPageFailed;
}
