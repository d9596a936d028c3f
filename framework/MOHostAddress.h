#pragma once

#include <cstdint>
#include <string>

// The name of an object manager: host name, dotted IPv4 address and listening port, joined by
// colons ("h:10.0.0.1:4991").
class CMOHostAddress {
  public:
    CMOHostAddress(const std::string& hostName, const std::string& address, std::uint16_t port);
    explicit CMOHostAddress(std::string text);
    virtual ~CMOHostAddress() = default;

    // The text before the first colon.
    virtual std::string GetHostName() const;
    // The text between the first and the second colon.
    virtual std::string GetAddress() const;
    // The decimal number after the second colon; 0 when there is none or it is not a port.
    virtual std::uint16_t GetPort() const;

    const std::string& GetText() const { return text_; }

  private:
    std::string text_;
};
