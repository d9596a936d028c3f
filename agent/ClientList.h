// The agent's client list: the management stations named in the client list file, with the access
// level each is granted and the notifications each receives.
//
// The file holds one client a line, NAME|NOTIFY|ACCESS. White space anywhere in a line is removed
// first, then everything from the first "!" or "#" on is a comment; lines left empty are skipped
// (but counted). NOTIFY (0 none, 1 TCP event messages, 2 SNMP traps, 3 both) and ACCESS (0 none,
// 1 view, 2 full) are numbers read with automatic base ("0x" hex, leading "0" octal, no digits
// read as 0). A line holds at most 255 characters and a field at most 75, and no NUL or UTF-8
// byte-order mark (either is a format error naming the line, never a name cut short or dropped).
// Only a regular file is read: a FIFO, a device or a directory is refused at once (code 4).
//
// Every name is resolved when the file is read: the official name of the answer and its IPv4
// addresses are kept, and a name that does not resolve leaves its entry out. Access is decided by
// the numeric address of a connecting peer, matched against those addresses, so that a peer's
// own reverse lookup never decides what it may do.
//
// Errors are of category 11; a file with any error gives an empty list.
//
// Reload rereads the file into a new list and swaps it in whole, so that lookups see either the
// old list or the new one and are never held up by name resolution; a file with an error leaves
// the old list and the reload counter as they were.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMOMutex;
class CMOStatus;

// One client of the list.
struct ClientEntry {
    std::string name;          // as written in the file
    std::string officialName;  // from name resolution
    std::uint32_t accessLevel = 0;
    std::uint32_t notificationScheme = 0;
    std::vector<std::string> addresses;  // dotted IPv4 addresses the name resolved to
    std::uint32_t lineNumber = 0;        // where it was read
};

// Codes of the client list's category-11 errors.
namespace ClientListCode {
inline constexpr std::uint32_t kNoMutex = 1;
inline constexpr std::uint32_t kNotQualified = 2;
inline constexpr std::uint32_t kRedundant = 3;
inline constexpr std::uint32_t kCannotOpen = 4;
inline constexpr std::uint32_t kFormat = 5;
}  // namespace ClientListCode

class CClientList {
  public:
    static constexpr std::size_t kMaxLineLength = 255;
    static constexpr std::size_t kMaxFieldLength = 75;

    // Resolves a host name: true with its official name and IPv4 addresses, false when it does
    // not resolve. The default asks the system's resolver.
    using Resolver = std::function<bool(const std::string& name, std::string& officialName,
                                        std::vector<std::string>& addresses)>;

    // Reads the file at `path`. A failed read leaves the list empty and the error in `status`.
    CClientList(std::string path, CMOStatus& status, Resolver resolver = {});
    ~CClientList();

    CClientList(const CClientList&) = delete;
    CClientList& operator=(const CClientList&) = delete;

    // With `byOfficialName` the first entry whose official name equals `name` exactly, otherwise
    // the first whose written name equals it without regard to case. True and a copy when found.
    bool FindClient(const std::string& name, ClientEntry& entry, CMOStatus& status,
                    bool byOfficialName);
    // The entry's access level; 0 when the client is not listed or `status` holds an error.
    std::uint32_t GetAccessLevel(const std::string& name, CMOStatus& status, bool byOfficialName);

    // The first entry, in file order, one of whose addresses is `address` (dotted IPv4).
    bool FindClientByAddress(const std::string& address, ClientEntry& entry, CMOStatus& status);
    // That entry's access level; 0 when none matches or `status` holds an error.
    std::uint32_t GetAccessLevelByAddress(const std::string& address, CMOStatus& status);

    // True when FindClient finds the client.
    bool IsListed(const std::string& name, CMOStatus& status, bool byOfficialName);
    // The entry's notification scheme; 0 when not listed or `status` holds an error.
    std::uint32_t GetNotificationScheme(const std::string& name, CMOStatus& status,
                                        bool byOfficialName);

    // Rereads the file. Only a file read whole without error replaces the list, and then the
    // reload counter goes up by 1; otherwise the list and the counter stay and the error is in
    // `status`.
    void Reload(CMOStatus& status);
    std::uint32_t GetReloadCount();

    // Reads and checks the file at `path` as the constructor does, and keeps nothing.
    void CheckFile(const std::string& path, CMOStatus& status);

    // Notification kinds of GetClientsByNotification.
    static constexpr std::uint32_t kNoNotification = 0;
    static constexpr std::uint32_t kTcpNotification = 1;
    static constexpr std::uint32_t kSnmpNotification = 2;
    static constexpr std::uint32_t kAnyNotification = 3;
    // Copies of the entries, in file order, that receive notifications of `kind`: 0 those of
    // scheme 0, 1 (TCP) schemes 1 and 3, 2 (SNMP) schemes 2 and 3, 3 schemes 1 to 3; none for
    // any other kind.
    std::vector<ClientEntry> GetClientsByNotification(std::uint32_t kind);

    // Copies of the entries, in file order.
    std::vector<ClientEntry> GetEntries();
    const std::string& GetPath() const { return path_; }

    // The system's resolver: the official name of the host and every IPv4 address it has.
    static bool SystemResolve(const std::string& name, std::string& officialName,
                              std::vector<std::string>& addresses);

  private:
    // Reads, resolves and checks the whole file at `path` into `entries`; with an error
    // `entries` is empty.
    void ReadFile(const std::string& path, std::vector<ClientEntry>& entries, CMOStatus& status);
    // Parses one line that is not empty after white space and comment are removed.
    static bool ParseLine(const std::string& line, std::uint32_t lineNumber, ClientEntry& entry,
                          CMOStatus& status);

    std::unique_ptr<CMOMutex> mutex_;
    std::unique_ptr<CMOMutex> reloadMutex_;  // one reload at a time; taken before mutex_
    std::vector<ClientEntry> entries_;       // guarded by mutex_
    std::uint32_t reloadCount_ = 0;          // guarded by mutex_
    const std::string path_;
    Resolver resolver_;
};
