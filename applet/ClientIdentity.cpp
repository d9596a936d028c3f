/*
 * Builds the "login@computer" text from the system's user database and host name. Both readers
 * return an empty string on failure, which Part turns into "Unknown", so the identity always has
 * both halves.
 */
#include "applet/ClientIdentity.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace {

constexpr std::size_t kMaxPart = 200;

std::string Part(const char* text) {
    if (text == nullptr || *text == '\0') {
        return "Unknown";
    }
    return std::string(text).substr(0, kMaxPart);
}

std::string LoginName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is not an error: the call returns 0 and leaves found null.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return {};
    }
    return found->pw_name != nullptr ? found->pw_name : "";
}

std::string ComputerName() {
    // The zeroed array and the byte held back keep the name terminated even if it is cut.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    std::string text(name);
    // "host1.example.org" becomes "host1"; without a dot, find returns npos and the whole name
    // stays.
    return text.substr(0, text.find('.'));
}

}  // namespace

std::string MakeClientIdentity(const char* login, const char* computer) {
    return Part(login) + "@" + Part(computer);
}

std::string GetClientIdentity() {
    static const std::string identity = [] {
        const std::string login = LoginName();
        const std::string computer = ComputerName();
        return MakeClientIdentity(login.c_str(), computer.c_str());
    }();
    return identity;
}
