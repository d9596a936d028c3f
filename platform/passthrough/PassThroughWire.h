// What travels on a port's socket between the socket backend and the board daemon. One request
// at a time per connection:
//   request: u32 control code, u32 length, then `length` bytes of buffer;
//   reply:   u32 completed (0 or 1), u32 bytes returned, u32 length, then `length` bytes.
// Words in the host's byte order (both ends share the host). The reply's buffer has the request's
// length. Lengths above kMaxBufferLength end the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace passthrough_wire {

inline constexpr uint32_t kMaxBufferLength = 1u << 20;

// The socket of port `port` and the board's control socket, inside `directory`.
std::string PortSocketPath(const std::string& directory, int port);
std::string ControlSocketPath(const std::string& directory, int port);

// When a wait on the peer gives up; none waits for as long as the peer takes.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The deadline `timeout` from now on the monotonic clock.
Deadline DeadlineAfter(std::chrono::milliseconds timeout);

// Whole-buffer reads and writes on a stream socket; false on error, at the end of the stream, or
// with errno ETIMEDOUT once `deadline` has passed (the stream is then out of step).
bool WriteAll(int fd, const void* data, size_t size, Deadline deadline = std::nullopt);
bool ReadAll(int fd, void* data, size_t size, Deadline deadline = std::nullopt);

bool SendRequest(int fd, uint32_t code, const uint8_t* buffer, uint32_t length,
                 Deadline deadline = std::nullopt);
// Reads one request; false at end of stream or for a malformed one.
bool ReceiveRequest(int fd, uint32_t& code, std::vector<uint8_t>& buffer);

bool SendReply(int fd, bool completed, uint32_t bytesReturned, const uint8_t* buffer,
               uint32_t length);
// Reads one reply into `buffer`, which must have the request's `length`; false when the reply
// is malformed or of another length, or did not come before `deadline`.
bool ReceiveReply(int fd, bool& completed, uint32_t& bytesReturned, uint8_t* buffer,
                  uint32_t length, Deadline deadline = std::nullopt);

// Connects to the stream socket at `path` and checks that its peer runs as this user or as root.
// Answers the descriptor, or -1 with errno set; a listener whose queue of connections stays full
// until `deadline` gives ETIMEDOUT.
int ConnectLocal(const std::string& path, Deadline deadline = std::nullopt);

// True when the peer of `fd` runs as this user or as root.
bool PeerIsTrusted(int fd);

}  // namespace passthrough_wire
