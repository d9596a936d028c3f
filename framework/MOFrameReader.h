#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CMOMessage;
class CMOSocket;
class CMOStatus;

// Frames on the wire: a u32 body length, little-endian, then exactly that many body bytes.
//
// A peer may announce any length; the receiver takes no more than this, so that a wrong or
// hostile length never becomes an allocation. Bodies are a few kilobytes in practice.
inline constexpr uint32_t kMOMaxFrameLength = 16u * 1024 * 1024;
// A body is taken in steps of at most this many bytes, its buffer growing with what has
// arrived, so that a length announced and never sent pins no memory.
inline constexpr std::size_t kMOFrameReadStep = 64u * 1024;

// Where frames come from: a connection, or a buffer in tests.
class CMOByteSource {
  public:
    virtual ~CMOByteSource() = default;
    // Receives exactly `length` bytes. Returns `length`; 0 when the peer closed the connection
    // before all of them arrived (the status is not changed); -1 after a failure, which the
    // status then holds as a category-5 error.
    virtual int64_t RecvAll(void* buffer, std::size_t length, CMOStatus& status) = 0;
};

// Memory a receiver may give to frames that have not arrived whole (see CMOFrameBudget).
class CMOFrameAllowance {
  public:
    virtual ~CMOFrameAllowance() = default;
    // Asks for `bytes` more for the frame being received; false when they are not allowed.
    virtual bool Grow(std::size_t bytes) = 0;
};

enum class MOFrameResult {
    kReceived,            // `body` holds the frame's body
    kClosedBeforeLength,  // the peer closed before the length had arrived; status unchanged
    kClosedInBody,        // the peer closed in the middle of the body; status unchanged
    kNoMemory,            // the body could not be allocated; status unchanged
    kOverAllowance,       // the body would take more memory than allowed; status unchanged
    kFailed,              // the status holds the error (receive failure, length over the limit)
};

// Receives one frame into `body`. A length over `maxLength` fails with a category-5 error before
// anything is allocated; the caller must then close the connection, since the rest of the
// stream can no longer be framed. The body is read in steps of kMOFrameReadStep; each growth of
// its buffer is first asked of `allowance` when there is one.
MOFrameResult ReceiveFrame(CMOByteSource& source, std::string& body, CMOStatus& status,
                           uint32_t maxLength = kMOMaxFrameLength,
                           CMOFrameAllowance* allowance = nullptr);

// Receives one request frame on a server connection and builds the message over it, origin set.
// On any failure it returns nullptr with a category-5 socket error in the status (code 0 and the
// system's text for a closed peer, a body that cannot be held or a malformed header, or the
// WinSock code of a failed receive); the connection is then of no further use and is closed.
// A frame longer than `maxLength`, or one that `allowance` does not let grow, fails as in
// ReceiveFrame.
std::unique_ptr<CMOMessage> ReceiveRequest(CMOByteSource& source, CMOSocket* origin,
                                           CMOStatus& status,
                                           uint32_t maxLength = kMOMaxFrameLength,
                                           CMOFrameAllowance* allowance = nullptr);
