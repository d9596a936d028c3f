// Who owns the other end of a connection from this host: the user id of the peer's socket, read
// from the kernel's socket tables (/proc/net/tcp and /proc/net/tcp6, whose lines give each
// socket's local and remote address and port and its owner). The peer's socket is the one whose
// local end is the connection's remote end and whose remote end is the connection's local end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class CMOServerSocket;

// One end of a TCP connection: a dotted IPv4 address and a port.
struct SocketEnd {
    std::string address;
    std::uint16_t port = 0;
};

// The owner of the socket from `local` to `remote` in the text of one socket table (`ipv6`: the
// tcp6 form, where IPv4 ends appear mapped); none when no line matches.
std::optional<unsigned> FindSocketOwner(const std::string& table, bool ipv6, const SocketEnd& local,
                                        const SocketEnd& remote);

// The user that owns the peer's socket of `connection`, from this host's tables; none when the
// peer is not on this host or the tables cannot be read.
std::optional<unsigned> LoopbackPeerOwner(const CMOServerSocket& connection);
