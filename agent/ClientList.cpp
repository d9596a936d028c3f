/*
 * Loads the list of client hosts from a text file and answers lookups by name, official name,
 * address or notification kind. ReadFile does the whole load into a vector of its caller: it
 * parses each line, resolves the names and checks the result as a whole. The constructor, Reload
 * and CheckFile all go through it and differ in what they do with the vector. Lookups hold the
 * list's mutex while they search and hand out copies, so a result stays usable after a reload
 * replaces the entries.
 */
#include "agent/ClientList.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "agent/InputFile.h"
#include "framework/MOMutex.h"
#include "framework/MOObjectError.h"
#include "framework/MOStatus.h"

namespace {

void SetListError(CMOStatus& status, std::uint32_t code, std::string text) {
    status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kClientList, code, std::move(text)));
}

// A number of the file: automatic base, no digits read as 0. A value that does not fit reads as
// the largest number, which no field accepts.
unsigned long ReadNumber(const std::string& text) {
    // Base 0 takes 2, 02 and 0x2 all as 2. An empty field gives 0, and -1 wraps to the largest
    // number, which the range checks in ParseLine refuse.
    return std::strtoul(text.c_str(), nullptr, 0);
}

// Reads one line, without its end, into `line`; stops after `limit` + 1 characters, so that a
// file without line ends is never read whole. False at the end of the file.
bool ReadBoundedLine(std::FILE* in, std::string& line, std::size_t limit) {
    line.clear();
    for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
        if (c == '\n') {
            return true;
        }
        line.push_back(static_cast<char>(c));
        // The one character too many tells the caller that the line is too long: with a limit of
        // 255, a line of 255 characters ends at its newline, while one of 256 comes back with size
        // 256.
        if (line.size() > limit) {
            return true;
        }
    }
    // A last line without a newline still counts as a line. A read error also ends up here, which
    // is why ReadFile asks ferror after its loop.
    return !line.empty();
}

// What makes a line no text of this file: a NUL would cut a name short where it is resolved, and a
// byte-order mark (of an editor that saved the file as UTF-8 with one) would become part of the
// first name, which then resolves to nothing and drops out without a word. Empty when the line is
// fine.
std::string ForeignBytes(const std::string& line) {
    // The search is for a single character, not a C string, so it also finds a NUL in the middle
    // of the line.
    if (line.find('\0') != std::string::npos) {
        return "A line holds a NUL character.";
    }
    if (line.find("\xEF\xBB\xBF") != std::string::npos) {
        return "A line holds a byte-order mark.";
    }
    return {};
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    // Comparing the sizes first keeps a name from matching a longer one that merely begins with
    // it.
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

CClientList::CClientList(std::string path, CMOStatus& status, Resolver resolver)
    : path_(std::move(path)), resolver_(resolver ? std::move(resolver) : Resolver(SystemResolve)) {
    // Two locks: mutex_ guards the entries and the reload count for short moments, reloadMutex_ is
    // held through a whole reload. Both are created before the status is looked at, so a list made
    // with a failed status can still be locked and searched; it is then empty.
    mutex_ = CMOMutex::Create(false);
    reloadMutex_ = CMOMutex::Create(false);
    if (mutex_ == nullptr || reloadMutex_ == nullptr) {
        SetListError(status, ClientListCode::kNoMutex,
                     "Unable to create mutex for locking of client list");
        return;
    }
    if (status.IsError()) {
        return;
    }
    std::vector<ClientEntry> entries;
    // ReadFile leaves the vector empty on an error, so after a failed load no client is found and
    // the access level of every name is 0.
    ReadFile(path_, entries, status);
    entries_ = std::move(entries);
}

CClientList::~CClientList() = default;

bool CClientList::SystemResolve(const std::string& name, std::string& officialName,
                                std::vector<std::string>& addresses) {
    addrinfo hints{};
    // Restricting the answer to IPv4 is what makes the cast to sockaddr_in below valid. Naming one
    // socket type keeps the system from returning each address once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    // The canonical name is set in the first result only, so it is read before the walk through
    // the chain.
    officialName = found->ai_canonname != nullptr ? found->ai_canonname : name;
    addresses.clear();
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        char dotted[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &inet->sin_addr, dotted, sizeof dotted) != nullptr &&
            std::find(addresses.begin(), addresses.end(), dotted) == addresses.end()) {
            addresses.emplace_back(dotted);
        }
    }
    ::freeaddrinfo(found);
    return true;
}

// Expects a line already free of blanks and comments. For "hostA|3|1" the delimiters are at 5 and
// 7, which gives the name "hostA", scheme 3 and access level 1. On an error `entry` is left as it
// was.
bool CClientList::ParseLine(const std::string& line, std::uint32_t lineNumber, ClientEntry& entry,
                            CMOStatus& status) {
    const std::string number = std::to_string(lineNumber);
    const std::size_t first = line.find('|');
    if (first == std::string::npos) {
        // Without a delimiter no name can be told apart, so the message quotes the whole line.
        SetListError(status, ClientListCode::kFormat,
                     "Invalid format for client " + line + " specified on line " + number +
                         ". Expected delimiter for trap(s) notifications not found.");
        return false;
    }
    const std::string name = line.substr(0, first);
    const std::size_t second = line.find('|', first + 1);
    if (second == std::string::npos) {
        SetListError(status, ClientListCode::kFormat,
                     "Invalid format for client " + name + " specified on line " + number +
                         ". Expected delimiter for configuration access not found.");
        return false;
    }
    const std::string notify = line.substr(first + 1, second - first - 1);
    const std::string access = line.substr(second + 1);
    if (name.size() > kMaxFieldLength || notify.size() > kMaxFieldLength ||
        access.size() > kMaxFieldLength) {
        SetListError(status, ClientListCode::kFormat,
                     "Invalid format for client " + name + " specified on line " + number +
                         ". A field is longer than 75 characters.");
        return false;
    }
    const unsigned long scheme = ReadNumber(notify);
    // Checked while still an unsigned long: where that has 64 bits, 4294967297 would become 1 if
    // it were narrowed first. Scheme 1 asks for TCP messages, 2 for SNMP, 3 for both and 0 for
    // none.
    if (scheme > 3) {
        SetListError(status, ClientListCode::kFormat,
                     "Invalid parameter specified for client " + name + " entry on line " + number +
                         ". Unknown notification scheme specified.");
        return false;
    }
    const unsigned long level = ReadNumber(access);
    // Levels run from 0 to 2; 0 is also what the lookups answer for a client that is not listed.
    if (level > 2) {
        SetListError(status, ClientListCode::kFormat,
                     "Invalid parameter specified for client entry on line " + number +
                         ", client specified '" + name + "'. Unknown access level specified.");
        return false;
    }
    // Starts from an empty entry; the official name and the addresses are filled in by the
    // resolver once the whole file is parsed.
    entry = ClientEntry{};
    entry.name = name;
    entry.notificationScheme = static_cast<std::uint32_t>(scheme);
    entry.accessLevel = static_cast<std::uint32_t>(level);
    entry.lineNumber = lineNumber;
    return true;
}

// `entries` is emptied first and filled by the last statement only, so a caller sees either the
// complete list or none. One bad line refuses the file. All lines are parsed before the first name
// is resolved, so a format error costs no name lookups.
void CClientList::ReadFile(const std::string& path, std::vector<ClientEntry>& entries,
                           CMOStatus& status) {
    entries.clear();
    // Read only: the agent never writes its client list. Only a regular file is read, so that a
    // FIFO or a device named here cannot hold up the start or a reload.
    CInputFile input;
    std::string reason;
    if (!input.Open(path, CInputFile::Links::kFollow, reason)) {
        SetListError(status, ClientListCode::kCannotOpen,
                     reason == CInputFile::kNotRegular
                         ? "Unable to open client file for reading. It is not a regular file."
                         : "Unable to open client file for reading");
        return;
    }
    const int fd = input.Release();
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(fd, "r"), &std::fclose);
    // Once fdopen succeeds, fclose closes the descriptor too. When it fails there is no stream to
    // do so, and the released descriptor has to be closed by hand.
    if (file == nullptr) {
        ::close(fd);
        SetListError(status, ClientListCode::kCannotOpen, "Unable to open client file for reading");
        return;
    }
    std::vector<ClientEntry> parsed;
    std::string raw;
    std::uint32_t lineNumber = 0;
    while (ReadBoundedLine(file.get(), raw, kMaxLineLength)) {
        // Counts blank and comment lines as well, so the numbers in the messages are those an
        // editor shows.
        ++lineNumber;
        if (raw.size() > kMaxLineLength) {
            SetListError(status, ClientListCode::kFormat,
                         "Invalid format on line " + std::to_string(lineNumber) +
                             ". A line holds at most 255 characters.");
            return;
        }
        // Tested on the raw line, so such bytes are refused even inside a comment.
        if (const std::string foreign = ForeignBytes(raw); !foreign.empty()) {
            SetListError(status, ClientListCode::kFormat,
                         "Invalid format on line " + std::to_string(lineNumber) + ". " + foreign);
            return;
        }
        std::string line;
        // Drops white space everywhere, not just at the ends, and with it the carriage return of a
        // file with CRLF line ends: " hostA | 1 | 2 # lab" becomes "hostA|1|2#lab", which the next
        // step cuts to "hostA|1|2".
        for (char c : raw) {
            if (std::isspace(static_cast<unsigned char>(c)) == 0) {
                line.push_back(c);
            }
        }
        // Without a comment sign the search gives npos, and substr then keeps the whole line.
        line = line.substr(0, line.find_first_of("!#"));
        if (line.empty()) {
            continue;
        }
        ClientEntry entry;
        if (!ParseLine(line, lineNumber, entry, status)) {
            return;
        }
        parsed.push_back(std::move(entry));
    }
    // Without this test a file whose reading broke off halfway would pass as a shorter list.
    if (std::ferror(file.get()) != 0) {
        SetListError(status, ClientListCode::kCannotOpen, "Unable to open client file for reading");
        return;
    }

    std::vector<ClientEntry> resolved;
    for (ClientEntry& entry : parsed) {
        // A name that does not resolve drops out and sets no error, so one unknown host does not
        // keep the others from loading. It stays out until a later reload resolves it.
        if (resolver_(entry.name, entry.officialName, entry.addresses) &&
            !entry.officialName.empty()) {
            resolved.push_back(std::move(entry));
        }
    }
    for (const ClientEntry& entry : resolved) {
        // A dot anywhere in the official name counts as fully qualified. One name without a dot
        // refuses the whole list.
        if (entry.officialName.find('.') == std::string::npos) {
            SetListError(status, ClientListCode::kNotQualified,
                         "Invalid client '" + entry.officialName + "' specified on line " +
                             std::to_string(entry.lineNumber) +
                             ". Client name specified does not have a fully qualified name.");
            return;
        }
    }
    // Compares each pair once, for three entries 0-1, 0-2 and 1-2. It works on the resolved names,
    // so two aliases of one host are caught although their lines differ.
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        for (std::size_t j = i + 1; j < resolved.size(); ++j) {
            if (resolved[i].officialName == resolved[j].officialName) {
                SetListError(status, ClientListCode::kRedundant,
                             "Redundant clients '" + resolved[i].name + "' and '" +
                                 resolved[j].name + "' specified on line " +
                                 std::to_string(resolved[i].lineNumber) + " and " +
                                 std::to_string(resolved[j].lineNumber) +
                                 ". Both clients resolve to the same offical host name.");
                return;
            }
        }
    }
    entries = std::move(resolved);
}

// The name as listed is compared without regard to case, the official name exactly. `entry` gets a
// copy of the first match and is left untouched when there is none or the status already holds an
// error.
bool CClientList::FindClient(const std::string& name, ClientEntry& entry, CMOStatus& status,
                             bool byOfficialName) {
    if (status.IsError()) {
        return false;
    }
    CMOMutexLock hold(mutex_.get());
    for (const ClientEntry& candidate : entries_) {
        if (byOfficialName ? candidate.officialName == name
                           : EqualsIgnoringCase(candidate.name, name)) {
            entry = candidate;
            return true;
        }
    }
    return false;
}

std::uint32_t CClientList::GetAccessLevel(const std::string& name, CMOStatus& status,
                                          bool byOfficialName) {
    ClientEntry entry;
    // 0 stands for level 0, for an unlisted client and for a failed status alike; IsListed tells a
    // listed client from the others.
    return FindClient(name, entry, status, byOfficialName) ? entry.accessLevel : 0;
}

// Compares text with the addresses found at the last load and resolves nothing, so `address` must
// be written in the same dotted form, and a host that has changed its address is found again only
// after a reload. If two clients share an address, the one listed first wins.
bool CClientList::FindClientByAddress(const std::string& address, ClientEntry& entry,
                                      CMOStatus& status) {
    if (status.IsError() || address.empty()) {
        return false;
    }
    CMOMutexLock hold(mutex_.get());
    for (const ClientEntry& candidate : entries_) {
        if (std::find(candidate.addresses.begin(), candidate.addresses.end(), address) !=
            candidate.addresses.end()) {
            entry = candidate;
            return true;
        }
    }
    return false;
}

std::uint32_t CClientList::GetAccessLevelByAddress(const std::string& address, CMOStatus& status) {
    ClientEntry entry;
    return FindClientByAddress(address, entry, status) ? entry.accessLevel : 0;
}

bool CClientList::IsListed(const std::string& name, CMOStatus& status, bool byOfficialName) {
    ClientEntry entry;
    return FindClient(name, entry, status, byOfficialName);
}

std::uint32_t CClientList::GetNotificationScheme(const std::string& name, CMOStatus& status,
                                                 bool byOfficialName) {
    ClientEntry entry;
    // 0 means no notification and is also the answer for a client that is not listed.
    return FindClient(name, entry, status, byOfficialName) ? entry.notificationScheme : 0;
}

void CClientList::Reload(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // Read and resolved without the list's mutex: lookups go on meanwhile with the old list.
    CMOMutexLock serialise(reloadMutex_.get());
    std::vector<ClientEntry> entries;
    ReadFile(path_, entries, status);
    // A file that fails to load leaves the old entries and the count as they were.
    if (status.IsError()) {
        return;
    }
    CMOMutexLock hold(mutex_.get());
    // After the swap `entries` holds the old list. It was declared before `hold`, so it is
    // destroyed after the mutex is released and lookups do not wait for that.
    entries_.swap(entries);
    // Raised under the same lock as the swap, so whoever sees the new count also finds the new
    // entries.
    ++reloadCount_;
}

// Counts successful reloads; the constructor's load does not raise it. A user that keeps data
// derived from the list can compare counts to learn that it is out of date.
std::uint32_t CClientList::GetReloadCount() {
    CMOMutexLock hold(mutex_.get());
    return reloadCount_;
}

void CClientList::CheckFile(const std::string& path, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    // Makes the same checks as a reload, name resolution included, and then drops the result. The
    // entries in use are not touched, so no lock is taken.
    std::vector<ClientEntry> entries;
    ReadFile(path, entries, status);
}

std::vector<ClientEntry> CClientList::GetClientsByNotification(std::uint32_t kind) {
    // Scheme 3 answers to the TCP kind as well as the SNMP kind, so such a client appears in both
    // selections. An unknown kind matches no client.
    auto matches = [kind](std::uint32_t scheme) {
        switch (kind) {
            case kNoNotification:
                return scheme == 0;
            case kTcpNotification:
                return scheme == 1 || scheme == 3;
            case kSnmpNotification:
                return scheme == 2 || scheme == 3;
            case kAnyNotification:
                return scheme >= 1 && scheme <= 3;
            default:
                return false;
        }
    };
    std::vector<ClientEntry> found;
    CMOMutexLock hold(mutex_.get());
    for (const ClientEntry& entry : entries_) {
        if (matches(entry.notificationScheme)) {
            found.push_back(entry);
        }
    }
    return found;
}

// The copy is made before the lock is released, so the caller can walk it while a reload goes on.
std::vector<ClientEntry> CClientList::GetEntries() {
    CMOMutexLock hold(mutex_.get());
    return entries_;
}
