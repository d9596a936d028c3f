// The owner of a connection's far end, read from the kernel's socket tables.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/PeerOwner.h"

namespace {

// Checks FindSocketOwner, which searches the text of a kernel TCP table for the line whose local
// and remote ends both match and returns that line's uid, or nothing. One test gives it
// hand-written IPv4 and IPv6 tables with known answers; the other opens a real loopback connection
// and gives it the live table.
const char kHeads[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

TEST(PeerOwner, MatchesBothEndsOfALineInEitherTable) {
    // 127.0.0.2:40000 -> 127.0.0.1:4991, as the kernel prints them on a little-endian machine
    // (each address word as it lies in memory), beside near misses.
    const SocketEnd peer{"127.0.0.2", 40000};
    const SocketEnd agent{"127.0.0.1", 4991};
    // htonl leaves 1 unchanged only on a big-endian machine.
    const bool littleEndian = htonl(1) != 1;
    if (!littleEndian) {
        GTEST_SKIP() << "the table text below is a little-endian machine's";
    }
    const std::string v4 = std::string(kHeads) +
                           "   0: 0100007F:137F 0200007F:9C40 01 00000000:00000000 00:00000000 "
                           "00000000     0        0 1 1\n"
                           "   1: 0200007F:9C41 0100007F:137F 01 00000000:00000000 00:00000000 "
                           "00000000  1001        0 2 1\n"
                           "   2: 0200007F:9C40 0100007F:137F 01 00000000:00000000 00:00000000 "
                           "00000000  1000        0 3 1\n";
    // The peer appears here as an IPv4-mapped IPv6 address, yet it has to match the dotted form in
    // SocketEnd.
    const std::string v6 = std::string(kHeads) +
                           "   0: 0000000000000000FFFF00000200007F:9C40 "
                           "0000000000000000FFFF00000100007F:137F 01 00000000:00000000 "
                           "00:00000000 00000000  4242        0 4 1\n";
    struct Case {
        const std::string* table;
        bool ipv6;
        SocketEnd local;
        SocketEnd remote;
        std::optional<unsigned> owner;
    };
    // Named, not a braced temporary in the table: gcc's optimiser then takes its text for
    // uninitialised.
    const SocketEnd stranger{"127.0.0.2", 40002};
    const std::vector<Case> cases = {
        {&v4, false, peer, agent, 1000u},
        {&v4, false, agent, peer, 0u},                // the agent's own end
        {&v4, false, stranger, agent, std::nullopt},  // no such socket
        {&v6, true, peer, agent, 4242u},
        {&v6, true, agent, peer, std::nullopt},
        {&v4, true, peer, agent, std::nullopt},  // read as the other table's form
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindSocketOwner(*c.table, c.ipv6, c.local, c.remote), c.owner)
            << c.local.address << ":" << c.local.port << " -> " << c.remote.address << ":"
            << c.remote.port;
    }
}

TEST(PeerOwner, FindsThisProcessesUserForALiveLoopbackConnection) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one, and getsockname then reports which.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the connection from the listen backlog, so no accept is needed.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    sockaddr_in from{};
    // getsockname overwrites the length, so it is set again for each call.
    length = sizeof from;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&from), &length);

    // Read while both sockets are open, so that the connection is still listed.
    std::ifstream in("/proc/net/tcp");
    std::stringstream table;
    table << in.rdbuf();
    // The client's end is given as local, which selects its line and not the far end's; ports go
    // in host byte order.
    EXPECT_EQ(FindSocketOwner(table.str(), false, {"127.0.0.1", ntohs(from.sin_port)},
                              {"127.0.0.1", ntohs(at.sin_port)}),
              ::geteuid());
    ::close(client);
    ::close(listener);
}

}  // namespace
