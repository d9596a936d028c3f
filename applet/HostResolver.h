// Name and address lookups of the host document, behind an interface so that tests do not
// depend on the machine's resolver. Failures answer a WinSock error code (11001 host not found,
// and so on) for the document's messages.
#pragma once

#include <string>

class CHostResolver {
  public:
    virtual ~CHostResolver() = default;
    // The official name and the first IPv4 address (dotted) of a host name.
    virtual bool ByName(const std::string& hostName, std::string& officialName,
                        std::string& address, int& error) = 0;
    // The name of a dotted IPv4 address (a reverse lookup that must find a name).
    virtual bool ByAddress(const std::string& address, std::string& hostName, int& error) = 0;
};

// The system's resolver (getaddrinfo and getnameinfo, safe on any thread).
class CSystemHostResolver : public CHostResolver {
  public:
    bool ByName(const std::string& hostName, std::string& officialName, std::string& address,
                int& error) override;
    bool ByAddress(const std::string& address, std::string& hostName, int& error) override;
};

// Whether the text is exactly a dotted IPv4 address ("10.0.0.7"; not "10.7" or "010.0.0.7x").
bool IsDottedAddress(const std::string& text);
