/*
 * Answers forward and reverse IPv4 lookups through the system resolver. Both lookups return false
 * with a WinSock code in error, which ResolverCode derives from the resolver's result, and write
 * their name and address outputs only on success.
 */
#include "applet/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "framework/MOSocketError.h"

namespace {

// The code for a resolver result; a failure without a code of its own is "host not found".
int ResolverCode(int eai, int savedErrno) {
    // errno goes along because a resolver result of EAI_SYSTEM says only that the reason is in
    // errno.
    const uint32_t code = WinSockCodeFromResolver(eai, savedErrno);
    return code != 0 ? static_cast<int>(code) : 11001;
}

}  // namespace

bool IsDottedAddress(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool CSystemHostResolver::ByName(const std::string& hostName, std::string& officialName,
                                 std::string& address, int& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With a socket type given, getaddrinfo does not list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        error = ResolverCode(result, errno);
        return false;
    }
    // Frees the result list on leaving the function, so names and addresses are copied out before
    // that.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, &::freeaddrinfo);
    // Only the first entry carries the canonical name; if it has none, the name asked for stands
    // in.
    officialName = found->ai_canonname != nullptr ? found->ai_canonname : hostName;
    char dotted[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (::inet_ntop(AF_INET, &ipv4->sin_addr, dotted, sizeof dotted) == nullptr) {
        address.clear();
    } else {
        address = dotted;
    }
    return true;
}

bool CSystemHostResolver::ByAddress(const std::string& address, std::string& hostName, int& error) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &ipv4.sin_addr) != 1) {
        // Text that is not a dotted IPv4 address is refused here, without a lookup.
        error = 10014;
        return false;
    }
    char name[NI_MAXHOST] = {};
    // Without NI_NAMEREQD an address that has no name would succeed and return its own digits as
    // the host name.
    const int result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&ipv4), sizeof ipv4, name,
                                     sizeof name, nullptr, 0, NI_NAMEREQD);
    if (result != 0) {
        error = ResolverCode(result, errno);
        return false;
    }
    hostName = name;
    return true;
}
