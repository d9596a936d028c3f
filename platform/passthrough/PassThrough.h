// The board's pass-through: open a port by its device path, hand a buffer to the driver behind
// it and get the same buffer back, close. It stands where the miniport driver's DeviceIoControl
// stands on the original platform, with the same shape, so the hardware layer above needs no
// other notion of the driver.
//
// A handle is used by one call at a time (callers serialise on their own handle); several handles
// may be open on one port at once, and a call blocked on one handle never holds up another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// One open handle on a port. Closing is destroying it.
class CPassThroughHandle {
  public:
    virtual ~CPassThroughHandle() = default;

    // Gives `buffer` (`length` bytes) to the driver with the I/O control `code`; the driver reads
    // it and writes its answer into the same bytes. Answers true when the driver completed the
    // call, with `bytesReturned` the count it wrote back (at most `length`); false when it
    // refused the call or cannot be reached, with `bytesReturned` 0.
    virtual bool Control(uint32_t code, uint8_t* buffer, uint32_t length,
                         uint32_t& bytesReturned) = 0;
};

// A way of reaching boards: in-process or through the board daemon's sockets.
class CPassThroughBackend {
  public:
    virtual ~CPassThroughBackend() = default;

    // Opens a new handle on port `port`; none when no board answers on that port.
    virtual std::unique_ptr<CPassThroughHandle> Open(int port) = 0;
};

// The device path of port `port`: "\\.\scsi<port>:". It is also the controller's name.
std::string PassThroughDevicePath(int port);

// Reads a device path of the form "\\.\scsi<n>:" (n of 0 to 9999, no sign, no leading zeros
// except n = 0). Answers false for anything else.
bool ParsePassThroughDevicePath(std::string_view path, int& port);

// Opens `devicePath` through `backend`. None when the path is malformed or no board answers
// behind it.
std::unique_ptr<CPassThroughHandle> OpenPassThrough(CPassThroughBackend& backend,
                                                    std::string_view devicePath);

// The backend a program uses when it is handed none: the socket backend over
// PassThroughRuntimeDirectory() with its default time-out, logging nowhere.
std::shared_ptr<CPassThroughBackend> MakeDefaultPassThroughBackend();

// Environment variable that names the board daemon's runtime directory.
inline constexpr const char* kBoardDirectoryVariable = "TARVO_BOARD_DIR";

// The board daemon's runtime directory: $TARVO_BOARD_DIR, else $XDG_RUNTIME_DIR/tarvo-board,
// else /tmp/tarvo-board-<uid>.
std::string PassThroughRuntimeDirectory();
