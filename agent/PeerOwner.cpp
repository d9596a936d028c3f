/*
 * Finds the user id that owns the other end of a connection made from this same host, by looking
 * that socket up in the kernel's TCP tables. LoopbackPeerOwner takes both ends from the connection
 * and tries the IPv4 table, then the IPv6 one. FindSocketOwner scans the table text line by line,
 * and ParseEnd and SameEnd decide whether a line is the wanted socket. An empty result means that
 * no owner was found, which is different from user id 0.
 */
#include "agent/PeerOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/MOServerSocket.h"

namespace {

bool ParseHexWord(const std::string& text, std::uint32_t& value) {
    // std::stoul would also accept leading blanks, a sign or 0x, so anything but hex digits is
    // refused first. Eight digits at most fit 32 bits, so the conversion cannot throw.
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    value = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

// "ADDRESS:PORT" of a table line: the address as the kernel prints it (each 32-bit word of the
// address as it lies in memory), the port in host order. IPv4 ends only; a tcp6 end is taken
// when it is an IPv4-mapped one.
bool ParseEnd(const std::string& text, bool ipv6, in_addr& address, std::uint16_t& port) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string hex = text.substr(0, colon);
    std::uint32_t portValue = 0;
    if (!ParseHexWord(text.substr(colon + 1), portValue) || portValue > 0xffff) {
        return false;
    }
    port = static_cast<std::uint16_t>(portValue);
    if (!ipv6) {
        std::uint32_t word = 0;
        if (hex.size() != 8 || !ParseHexWord(hex, word)) {
            return false;
        }
        address.s_addr = word;
        return true;
    }
    if (hex.size() != 32) {
        return false;
    }
    in6_addr six{};
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = 0;
        if (!ParseHexWord(hex.substr(static_cast<std::size_t>(i) * 8, 8), word)) {
            return false;
        }
        std::memcpy(six.s6_addr + i * 4, &word, sizeof word);
    }
    if (!IN6_IS_ADDR_V4MAPPED(&six)) {
        return false;
    }
    // A mapped address is ::ffff:a.b.c.d, so the IPv4 address is its last four bytes, already in
    // network order.
    std::memcpy(&address.s_addr, six.s6_addr + 12, sizeof address.s_addr);
    return true;
}

bool SameEnd(const in_addr& address, std::uint16_t port, const SocketEnd& end) {
    // inet_pton answers 1 only for a valid dotted IPv4 address, so an end given in any other form
    // matches no line.
    in_addr wanted{};
    return ::inet_pton(AF_INET, end.address.c_str(), &wanted) == 1 &&
           wanted.s_addr == address.s_addr && port == end.port;
}

std::optional<unsigned> OwnerFromFile(const char* path, bool ipv6, const SocketEnd& local,
                                      const SocketEnd& remote) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return FindSocketOwner(text.str(), ipv6, local, remote);
}

}  // namespace

std::optional<unsigned> FindSocketOwner(const std::string& table, bool ipv6, const SocketEnd& local,
                                        const SocketEnd& remote) {
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column heads
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >>
              retransmits >> uid)) {
            continue;
        }
        in_addr localAddress{};
        in_addr remoteAddress{};
        std::uint16_t localPort = 0;
        std::uint16_t remotePort = 0;
        // Both ends must match, because many connections can share one of them. The digit and
        // length checks come before the conversion below, which would throw on text that is not a
        // number.
        if (!ParseEnd(localText, ipv6, localAddress, localPort) ||
            !ParseEnd(remoteText, ipv6, remoteAddress, remotePort) ||
            !SameEnd(localAddress, localPort, local) ||
            !SameEnd(remoteAddress, remotePort, remote) ||
            uid.find_first_not_of("0123456789") != std::string::npos || uid.size() > 10) {
            continue;
        }
        const unsigned long owner = std::stoul(uid);
        // Ten digits can still exceed 32 bits, as 9999999999 does; such a line is passed over
        // rather than cut down to a wrong id.
        if (owner <= 0xffffffffUL) {
            return static_cast<unsigned>(owner);
        }
    }
    return std::nullopt;
}

std::optional<unsigned> LoopbackPeerOwner(const CMOServerSocket& connection) {
    // The peer's socket: its local end is our remote end, and the other way round.
    const SocketEnd peer{connection.GetPeerAddress(), connection.GetPeerPort()};
    const SocketEnd ours{connection.GetLocalAddress(), connection.GetLocalPort()};
    if (peer.address.empty() || ours.address.empty()) {
        return std::nullopt;
    }
    // The test is for presence, not value, so an owner with user id 0 is returned as well.
    if (auto owner = OwnerFromFile("/proc/net/tcp", false, peer, ours)) {
        return owner;
    }
    // An IPv6 socket that talks to an IPv4-mapped address is listed only in this table.
    return OwnerFromFile("/proc/net/tcp6", true, peer, ours);
}
