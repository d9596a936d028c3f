/*
 * Stores the three parts of an address as one colon-joined text and cuts them out again on each
 * call. Text given directly is not checked, so each getter copes with missing colons.
 */
#include "framework/MOHostAddress.h"

#include <charconv>
#include <utility>

CMOHostAddress::CMOHostAddress(const std::string& hostName, const std::string& address,
                               std::uint16_t port)
    : text_(hostName + ":" + address + ":" + std::to_string(port)) {}

CMOHostAddress::CMOHostAddress(std::string text) : text_(std::move(text)) {}

std::string CMOHostAddress::GetHostName() const {
    // Without a colon, find gives npos and the whole text is the host name.
    return text_.substr(0, text_.find(':'));
}

std::string CMOHostAddress::GetAddress() const {
    const std::size_t first = text_.find(':');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t second = text_.find(':', first + 1);
    return text_.substr(first + 1,
                        second == std::string::npos ? std::string::npos : second - first - 1);
}

std::uint16_t CMOHostAddress::GetPort() const {
    const std::size_t first = text_.find(':');
    const std::size_t second = first == std::string::npos ? first : text_.find(':', first + 1);
    if (second == std::string::npos) {
        return 0;
    }
    const char* begin = text_.data() + second + 1;
    const char* end = text_.data() + text_.size();
    std::uint16_t port = 0;
    const auto [rest, error] = std::from_chars(begin, end, port);
    // An empty or non-numeric port, or one above 65535 such as 70000, gives 0; characters after
    // the digits are ignored, so "4991x" gives 4991.
    return error == std::errc() && rest != begin ? port : 0;
}
