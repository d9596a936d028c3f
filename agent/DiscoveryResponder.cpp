/*
 * Answers discovery requests that nodes send over TCP with text about this machine and its storage
 * controllers. Start opens the listening socket and a thread that accepts; a connection within the
 * limits gets its own thread, which first settles an access level with the node and then answers
 * requests of the form command|argument| until one side ends it. Machine facts and the subsystem
 * list are gathered in the constructor and only read afterwards, so the connection threads use
 * them without a lock. lock_ guards the connection list, the stop flag and the random generator.
 * Stop joins the threads and must finish before the controllers go away.
 */
#include "agent/DiscoveryResponder.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "agent/AgentOptions.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/AppletVersion.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOObjectError.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"

namespace {

// The length counts bytes; a text that already fits comes back unchanged.
std::string Truncated(std::string text, std::size_t length) {
    if (text.size() > length) {
        text.resize(length);
    }
    return text;
}

// The leading number of a text as atoi reads it, saturated instead of overflowing.
long long BoundedNumber(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    long long value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
        // Capping at 2^40 in each step keeps the next value * 10 + 9 far inside a long long,
        // however many digits follow.
        value = std::min<long long>(value * 10 + (text[at] - '0'), 1ll << 40);
    }
    value = negative ? -value : value;
    // Brings the capped value into int range: "70000000000" gives 2147483647. A text without a
    // leading number gives 0.
    return std::clamp<long long>(value, INT_MIN, INT_MAX);
}

// The name of the peer at `address` by its reverse lookup, else the address itself.
std::string PeerName(const sockaddr_in& address) {
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the lookup fail when there is no name, instead of returning digits, so the
    // fallback below decides the form of the address.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host,
                      sizeof host, nullptr, 0, NI_NAMEREQD) == 0) {
        return host;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    return dotted;
}

// Repeats send until the whole text is out, since one call may take only part of it. On false,
// errno still describes the failed send and part of the text may already have reached the peer.
bool SendAll(int socket, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a peer that has gone away into an EPIPE error; without it, SIGPIPE
        // would by default end the whole process.
        const ssize_t n = ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Splits the time into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us. A value
// of 0 means no limit, so a receive would then wait until data or a shutdown comes.
void SetReceiveTimeout(int socket, std::uint32_t milliseconds) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// The processor number a launcher knows for this machine's architecture.
std::string ProcessorText(const std::string& machine) {
    if (machine == "x86_64" || machine == "amd64") {
        return "8664";
    }
    if (machine == "i686" || machine == "i586") {
        return "586";
    }
    if (machine == "i386" || machine == "i486") {
        return "386";
    }
    // Other architectures, such as aarch64, are reported as 0.
    return "0";
}

}  // namespace

// Gathers what the replies need and opens no socket; that is left to Start. With an error already
// in the status it gathers nothing.
KellmoorRsdr::KellmoorRsdr(CMOSocketAgentServer& agent, CMOStatus& status,
                           DiscoverySettings settings)
    : agent_(agent), settings_(std::move(settings)), random_(std::random_device{}()) {
    if (status.IsError()) {
        return;
    }
    char name[256] = {};
    // One byte less than the zeroed array is offered, so the name stays terminated even when it is
    // cut.
    if (::gethostname(name, sizeof name - 1) != 0) {
        SetObjectError(status, "KellmoorRsdr: Unable to get computer name");
        return;
    }
    computerName_ = Truncated(name, 15);
    utsname system{};
    if (::uname(&system) == 0) {
        processor_ = ProcessorText(system.machine);
        const std::string release = system.release;
        const std::size_t dot = release.find('.');
        const std::string major = release.substr(0, dot);
        const std::string rest = dot == std::string::npos ? "0" : release.substr(dot + 1);
        // Keeps the first two numbers of the release: "5.15.0-91" splits into "5" and "15.0-91",
        // and reading stops at the first non-digit, giving "5.15". A release without a dot, such
        // as "6", gives "6.0".
        version_ = std::to_string(BoundedNumber(major)) + "." + std::to_string(BoundedNumber(rest));
    } else {
        processor_ = "0";
        version_ = "0.0";
    }
    system_ = "Non NT";
    BuildSubsystemList(status);
}

KellmoorRsdr::~KellmoorRsdr() {
    Stop();
}

void KellmoorRsdr::Log(const std::string& line) {
    agent_.Log(line);
}

// Reads errno itself, so it must be called straight after the failed send, before anything else
// can change it. The caller's text carries its own spacing: " GENERAL with Node " gives "Socket
// error 32 on send GENERAL with Node ..." for a broken pipe.
void KellmoorRsdr::LogSendFailure(const char* where, const std::string& peer) {
    Log("Socket error " + std::to_string(errno) + " on send" + where + peer + " closed socket");
}

// Takes a snapshot that is not refreshed later: names, models and firmware stay as read here,
// while the state is read anew for each request. The entries keep plain pointers to the agent's
// controllers and do not own them.
void KellmoorRsdr::BuildSubsystemList(CMOStatus& status) {
    for (CMOController* controller : agent_.GetControllerList()) {
        RsdrSubsystemEntry entry;
        entry.controller = controller;
        ControllerLockGuard hold(*controller);
        // Read errors stay in this local status, so a controller that cannot be read fully is
        // still listed and does not make the construction fail.
        CMOStatus read;
        entry.name = Truncated(controller->GetName(read), 31);
        entry.model = Truncated(controller->GetBoardModel(0, read), 31);
        entry.firmware = Truncated(controller->GetBoardFirmwareRevision(0, read), 9);
        subsystems_.push_back(std::move(entry));
    }
    static_cast<void>(status);
}

// Fills 11 digits, and only a null controller counts as an error. An invalid controller or a
// failed read still returns true with all digits 0.
bool KellmoorRsdr::GetSubsystemStatus(CMOController* controller, std::string& digits,
                                      CMOStatus& status) {
    digits.assign(11, '0');
    if (controller == nullptr) {
        SetObjectError(status, "KellmoorRsdr: NUll pointer to controller.");
        return false;
    }
    ControllerLockGuard hold(*controller);
    CMOStatus read;
    const std::uint32_t state = controller->IsValid() ? controller->GetState(read) : 0;
    // The digits follow the read: a failed one leaves them all 0, whatever the value.
    if (read.IsError() || !controller->IsValid()) {
        return true;
    }
    // State 1 gives "10000010000", state 2 gives "20000010000" and state 3 gives "10000000000";
    // any other state leaves zeros.
    if (state == 1 || state == 2) {
        digits[0] = state == 1 ? '1' : '2';
        digits[6] = '1';
    } else if (state == 3) {
        digits[0] = '1';
    }
    return true;
}

// Does nothing when the status already holds an error, so it can directly follow a failed
// construction. On failure the listener is closed again, the status is set and no thread has been
// started.
void KellmoorRsdr::Start(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    std::uint16_t port = 0;
    if (settings_.port.has_value()) {
        port = *settings_.port;
    } else {
        // Cleared first so that the line logged below cannot show an error left over from an
        // earlier call.
        errno = 0;
        port = LookUpServicePort(DiscoverySettings::kServiceName, 0);
        if (port == 0) {
            Log("Function getservbyname " + std::to_string(errno) +
                ", tarvodiscoveryport not in Network Service file or DataBase");
            SetObjectError(status, "tarvodiscoveryport not in Network Service file");
            return;
        }
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // One test covers every step, the socket call included. With port 0 the system picks a free
    // port in bind, and getsockname then puts the real number into address, from which port_ is
    // taken.
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Log("Terminated : Strandex Fenwarden");
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
        SetObjectError(status, "Terminated : Strandex Fenwarden");
        return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses listener_ at once and without the lock.
    listenerThread_ = std::thread([this] { Listen(); });
}

// Ends in a fixed order: first the accepting thread, so that no connection can be added any more,
// then the connections. A repeated call finds nothing left to join or close, so the destructor may
// follow an explicit stop.
void KellmoorRsdr::Stop() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        if (listener_ >= 0) {
            // Wakes the blocked accept.
            ::shutdown(listener_, SHUT_RDWR);
        }
    }
    // Joined without the lock, which Listen needs in order to see the stop flag. The listener is
    // closed only afterwards, as its descriptor number could otherwise be reused while accept
    // still works on it.
    if (listenerThread_.joinable()) {
        listenerThread_.join();
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
        port_ = 0;
        // Taking the list over lets the joins below run without the lock, which each Serve needs
        // for its last steps. A connection that has already ended has socket -1, and shutting that
        // down merely fails.
        open.swap(connections_);
        for (const auto& connection : open) {
            // Wakes a receive that waits for the node.
            ::shutdown(connection->socket, SHUT_RDWR);
        }
    }
    for (const auto& connection : open) {
        if (connection->thread.joinable()) {
            connection->thread.join();
        }
    }
    // Nothing reads the controllers any more: the agent may dispose of them.
}

// Joins the threads of connections that have ended. It runs each time accept returns, so an ended
// connection stays in the list until the next node connects or the agent stops.
void KellmoorRsdr::ReapConnections() {
    std::vector<std::shared_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Moves the ended connections to the back so that they can be cut off in one piece. They
        // must be joined before being dropped, because destroying a joinable std::thread ends the
        // program.
        auto split = std::partition(connections_.begin(), connections_.end(),
                                    [](const auto& connection) { return !connection->done; });
        ended.assign(split, connections_.end());
        connections_.erase(split, connections_.end());
    }
    for (const auto& connection : ended) {
        connection->thread.join();
    }
}

void KellmoorRsdr::Listen() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int socket =
            ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        ReapConnections();
        std::lock_guard<std::mutex> hold(lock_);
        // Checked under the lock that Stop sets the flag under; a node accepted just as the stop
        // comes is closed here and never served.
        if (stopping_) {
            if (socket >= 0) {
                ::close(socket);
            }
            return;
        }
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                continue;
            }
            return;
        }
        char dotted[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
        // Counts only connections still being served, so a node that has just finished can connect
        // again without being held to its old ones.
        const auto fromPeer = std::count_if(
            connections_.begin(), connections_.end(),
            [&dotted](const auto& open) { return !open->done && open->peerAddress == dotted; });
        // A node over either limit is closed without a reply, and accepting goes on for the
        // others.
        if (connections_.size() >= settings_.maxConnections ||
            static_cast<std::size_t>(fromPeer) >= settings_.maxConnectionsPerPeer) {
            ::close(socket);
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->peerAddress = dotted;
        connection->socket = socket;
        connections_.push_back(connection);
        // The thread holds its own reference to the connection, which therefore stays alive until
        // Serve returns, even after it has left the list.
        connection->thread = std::thread(
            [this, connection, address = std::string(dotted)] { Serve(connection, address); });
    }
}

// Admits a node in one exchange: it sends "GENERAL: level number", and the node answers with the
// level it wants, up to the first space. True only for a wanted level of 0 or 1 that is not above
// the granted one and whose success message could be sent. Each failure is logged, and the caller
// closes the socket.
bool KellmoorRsdr::ValidateClient(int socket, const std::string& peerAddress,
                                  const std::string& peer) {
    CMOStatus lookup;
    // Looked up by the numeric address, not by the reverse name, which is used only for messages.
    const std::uint32_t level = agent_.LookUpAccessLevel(peerAddress, lookup);
    if (level == 0) {
        Log(peer + " not authorized Node");
        if (!SendAll(socket, "ERROR - ValidClient - " + peer + " not authorized Node") ||
            !SendAll(socket, kEndOfMessage)) {
            LogSendFailure(", with Node ", peer);
        }
        return false;
    }
    std::uint32_t number = 0;
    {
        // The connection threads share one generator, and drawing a number changes its state.
        std::lock_guard<std::mutex> hold(lock_);
        number = std::uniform_int_distribution<std::uint32_t>(1, INT_MAX)(random_);
    }
    if (!SendAll(socket, "GENERAL: " + std::to_string(level) + " " + std::to_string(number)) ||
        !SendAll(socket, kEndOfMessage)) {
        LogSendFailure(" GENERAL with Node ", peer);
        return false;
    }
    char buffer[kRequestRoom + 1] = {};
    const ssize_t got = ::recv(socket, buffer, kRequestRoom, 0);
    if (got <= 0) {
        Log("Socket error " + std::to_string(got < 0 ? errno : 0) + " on recv, with Node " + peer +
            " closed socket");
        return false;
    }
    const std::string answer(buffer, static_cast<std::size_t>(got));
    const std::string token = answer.substr(0, answer.find(' '));
    // Requiring a digit first also rules out a sign, so the wanted level below cannot be negative.
    if (token.empty() || std::isdigit(static_cast<unsigned char>(token[0])) == 0) {
        const std::string text = "Invalid access request by Node " + peer + " closed socket";
        Log(text);
        if (!SendAll(socket, text) || !SendAll(socket, kEndOfMessage)) {
            LogSendFailure(", with Node ", peer);
        }
        return false;
    }
    const long long requested = BoundedNumber(token);
    // With a granted level of 1, an answer starting with "2" ends here, and the node gets only the
    // end-of-message mark.
    if (requested > static_cast<long long>(level)) {
        Log("Invalid access level " + std::to_string(requested) + " request by " + peer);
        if (!SendAll(socket, kEndOfMessage)) {
            LogSendFailure(", with Node ", peer);
        }
        return false;
    }
    if (requested <= 1) {
        if (!SendAll(socket,
                     std::string("STATUS - ValidateClient - Access successful ") + kEndOfMessage)) {
            LogSendFailure(requested == 0 ? " NONE, with Node " : " in SHOCLI, with Node ", peer);
            return false;
        }
        return true;
    }
    // Reached by a wanted level of 2 or more that the node's granted level would cover.
    if (!SendAll(socket, std::string("ERROR - ValidClient - failed ") + kEndOfMessage)) {
        LogSendFailure(" in DEFAULT, with Node ", peer);
    }
    return false;
}

// The body of a connection's thread, from the name lookup to closing the socket. The lookup is
// done here, not in Listen, so a slow one delays only this node.
void KellmoorRsdr::Serve(std::shared_ptr<Connection> connection, std::string peerAddress) {
    const int socket = connection->socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, peerAddress.c_str(), &address.sin_addr);
    // Shown and logged: a reverse name is outside input.
    const std::string peer = EscapeLogText(PeerName(address));

    // The shorter-lived admission step has its own limit; when it passes, recv fails and the node
    // is dropped.
    SetReceiveTimeout(socket, settings_.admissionTimeoutMs);
    if (!ValidateClient(socket, peerAddress, peer)) {
        Log("Validation Failed for " + peer);
    } else {
        // Admitted: a node may stay quiet between requests up to the idle limit; a stop ends
        // the wait.
        SetReceiveTimeout(socket, settings_.idleTimeoutMs);
        std::string pending;
        // Answers the complete requests already in pending before receiving more, so one packet
        // may hold several requests and one request may come in several packets. "101||102||" is
        // taken as "101||" and then "102||".
        for (bool open = true; open;) {
            const std::size_t first = pending.find('|');
            const std::size_t second =
                first == std::string::npos ? std::string::npos : pending.find('|', first + 1);
            if (second != std::string::npos) {
                const std::string request = pending.substr(0, second + 1);
                pending.erase(0, second + 1);
                const std::optional<std::string> reply = Answer(request, peer);
                if (!reply.has_value()) {
                    break;
                }
                if (!SendAll(socket, *reply) || !SendAll(socket, kEndOfMessage)) {
                    // rfind with position 0 tests only whether the reply starts with that head; it
                    // just selects the log line, and the connection ends either way.
                    if (reply->rfind(kSubsystemErrorHead, 0) == 0) {
                        Log("Failed send to Node " + peer + ", ended thread");
                    } else {
                        Log("Socket error " + std::to_string(errno) + " on send with Node " + peer +
                            " closed socket, ended thread");
                    }
                    break;
                }
                continue;
            }
            // A full buffer without two bars cannot become a request. Leaving here also keeps the
            // size passed to recv above 0; a size of 0 would return 0 and look like a closed
            // connection.
            if (pending.size() >= kRequestRoom) {
                Log("Socket error 0 on Node " + peer + " closed socket, ended thread");
                break;
            }
            char buffer[kRequestRoom];
            const ssize_t got = ::recv(socket, buffer, kRequestRoom - pending.size(), 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // An idle time-out also comes here as an error and is logged, while an orderly close
            // by the node, or a stop, gives 0 and ends quietly.
            if (got < 0) {
                Log("Socket error " + std::to_string(errno) + " on Node " + peer +
                    " closed socket, ended thread");
            }
            open = got > 0;
            if (open) {
                pending.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    ::shutdown(socket, SHUT_RDWR);
    // Closing and setting -1 happen under one lock, so Stop cannot shut down a descriptor number
    // that has meanwhile gone to another socket. After done is set, the thread may be joined by
    // the reaper.
    std::lock_guard<std::mutex> hold(lock_);
    ::close(socket);
    connection->socket = -1;
    connection->done = true;
}

// Needs a request with two bars, as Serve cuts them. "103|disk0|" gives command 103 and argument
// "disk0". An empty optional tells Serve to close without a reply; errors the node should see come
// back as ordinary text.
std::optional<std::string> KellmoorRsdr::Answer(const std::string& request,
                                                const std::string& peer) {
    std::string lowered = request;
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which plain char can give for bytes above 127.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t first = lowered.find('|');
    const std::size_t second = lowered.find('|', first + 1);
    const long long command = BoundedNumber(lowered.substr(0, first));
    // Escaped before use because the node's text goes into the log and back into replies.
    const std::string argument = EscapeLogText(lowered.substr(first + 1, second - first - 1));
    const std::string number = std::to_string(command);

    // Also taken when the text before the first bar has no leading number, as in "abc||".
    if (command == 0) {
        return std::nullopt;
    }
    if (command == -1) {
        Log("Socket error 0 on Node " + peer + " closed socket, ended thread");
        return std::nullopt;
    }
    if (command == 100) {
        return std::string("TARVO Agent, Version ") + GetAppletVersion();
    }
    if (command == 101) {
        return computerName_ + " " + processor_ + " " + system_ + " " + version_;
    }
    if (command == 102) {
        // The count comes first, then one group for each subsystem, closed by a space. A single
        // entry a with model m and firmware 1.0 gives "1 a,TARVO,m,1.0,a ".
        std::string reply = std::to_string(subsystems_.size()) + " ";
        for (const RsdrSubsystemEntry& entry : subsystems_) {
            reply += entry.name + ",TARVO," + entry.model + "," + entry.firmware + "," +
                     entry.name + " ";
        }
        return reply;
    }
    if (command == 103 || command == 104) {
        if (argument.empty()) {
            return kSubsystemErrorHead + ("Command [" + number) +
                   "] missing additional parameters.";
        }
        auto found = std::find_if(subsystems_.begin(), subsystems_.end(),
                                  [&](const RsdrSubsystemEntry& e) { return e.name == argument; });
        if (found == subsystems_.end()) {
            Log("Unknown Storage Subsystem " + argument + " ");
            return kSubsystemErrorHead + ("Client " + peer) + " requested subsystem " + argument +
                   " which is not in the agent " + computerName_ + " storage.ini file.";
        }
        if (command == 103) {
            std::string digits;
            CMOStatus status;
            // The result and status are not needed: digits is filled with zeros before anything
            // can fail, so there is always a reply of 11 digits.
            GetSubsystemStatus(found->controller, digits, status);
            return digits;
        }
    }
    return "ERROR - ProcessRequest : Node " + peer + " Unkown command type > " + number;
}
