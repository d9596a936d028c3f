// The copies of a board's configuration that the hardware layer keeps (its LCT and its device
// map), and the context every function over the board takes.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware/I2OInterface.h"
#include "hardware/TagSource.h"
#include "platform/passthrough/PassThrough.h"

// One LCT entry.
struct LctRecord {
    uint16_t LocalTID;
    uint16_t UserTID;
    uint16_t ParentTID;
    uint32_t classWord;  // bits 0-11 class, 12-15 version, 16-31 organization id
};

using Lct = std::vector<LctRecord>;

// Map states.
inline constexpr uint8_t kMapStateArrayMember = 1;
inline constexpr uint8_t kMapStateHotSpare = 2;
inline constexpr uint8_t kMapStateFree = 3;
inline constexpr uint8_t kMapStateHostOwned = 4;
inline constexpr uint8_t kMapStateMissing = 5;
inline constexpr uint8_t kMapStateNotDisk = 6;
inline constexpr uint8_t kMapStateNoCapacity = 7;
inline constexpr uint8_t kMapStateJbodMember = 8;
inline constexpr uint8_t kMapStateUnknown = 0xFF;

inline constexpr uint8_t kPeripheralTypeDisk = 0;
inline constexpr uint8_t kDeviceTypeUnread = 0x1F;
inline constexpr uint32_t kNoMemberTag = 0x80000000;

// One SCSI peripheral of the LCT.
struct DeviceMapEntry {
    uint32_t tid = 0;
    uint8_t deviceType = kDeviceTypeUnread;
    uint8_t channel = 0xFF;
    uint8_t target = 0xFF;
    uint8_t lun = 0xFF;
    uint32_t memberTag = kNoMemberTag;
    uint8_t mapState = kMapStateUnknown;
    uint8_t status = 0xFF;  // the device's status byte in page 0x2A
};

using DeviceMap = std::vector<DeviceMapEntry>;

// One board as the requests to it see it: the handle a request goes out on, the controller's
// transport (the frame pool of CI2OInterface), the copies of the board's configuration that the
// array and map operations read and bring up to date, the LCT and the device map, and the source
// the map's new member tags are drawn from. It only refers to them: whoever makes a context keeps
// the five alive while it is used, and serialises the use of the copies and the source (they
// belong to one hardware object and to the thread that holds it).
//
// A request that reads no copy (the I2O requests and SCSI commands) takes the context all the
// same, so that every function over the board has the same first argument.
struct BoardContext {
    CPassThroughHandle* handle;
    CI2OInterface& i2o;
    Lct& lct;
    DeviceMap& map;
    const TagSource& tags;
};

// A context over a handle with empty copies of its own: for requests made beside the hardware
// object's users (an identity probe, the event wait) or by tools that keep no copies.
class CBareBoard {
  public:
    CBareBoard(CPassThroughHandle* handle, CI2OInterface& i2o)
        : tags_(MakeSystemTagSource()), context_{handle, i2o, lct_, map_, tags_} {}
    CBareBoard(const CBareBoard&) = delete;
    CBareBoard& operator=(const CBareBoard&) = delete;

    const BoardContext& Context() const { return context_; }

  private:
    Lct lct_;
    DeviceMap map_;
    TagSource tags_;
    BoardContext context_;
};
