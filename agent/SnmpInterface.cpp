/*
 * Turns controller events into SNMP traps on a sending thread. Producers only append to the queue;
 * Run takes the events one by one, brings the destinations up to date and sends each trap. The
 * constructor prepares the names, the socket and the first destinations, and the sender counts as
 * valid only when all of that succeeded.
 */
#include "agent/SnmpInterface.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "framework/MOErrorInfo.h"
#include "framework/MOSocket.h"
#include "framework/MOStatus.h"

namespace {

void SetError(CMOStatus& status, std::uint32_t category, std::uint32_t code, std::string text) {
    status.SetError(std::make_unique<CMOErrorInfo>(category, code, std::move(text)));
}

bool SystemResolve(const std::string& name, std::array<std::uint8_t, 4>& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    // The hints ask for IPv4 alone, so the first entry can be read as a sockaddr_in. Its address
    // is already in network order and is copied unchanged.
    const auto* inet = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(address.data(), &inet->sin_addr, 4);
    ::freeaddrinfo(found);
    return true;
}

// This host's official name; false when the name cannot be had or looked up.
bool OfficialHostName(std::string& official) {
    // Zero-filled and offered one byte short, so a host name cut off at 132 characters still ends
    // in a null.
    char name[133] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    official = found->ai_canonname != nullptr ? found->ai_canonname : name;
    ::freeaddrinfo(found);
    return true;
}

}  // namespace

// Each failure returns with valid_ still false. The object then exists but does nothing:
// QueueEvent drops events, GetTimeTicks answers 0 and SendTrap answers 0.
SnmpInterface::SnmpInterface(CClientList* clientList, CMOStatus& status, SnmpSettings settings,
                             CMOClock& clock)
    : clientList_(clientList), settings_(std::move(settings)), clock_(clock) {
    if (status.IsError()) {
        return;
    }
    if (clientList_ == nullptr) {
        SetError(status, MOCategory::kManagedObject, 0,
                 "Error encountered in creating SnmpInterface Thread, client list not specified");
        return;
    }
    if (!OfficialHostName(hostName_)) {
        SetError(status, MOCategory::kResource, 1,
                 "Failed to obtain system host information from \"gethostbyname\" system call");
        return;
    }
    // The address stations can reach: the host's name may map to a loopback one.
    const std::string local = CMOSocket::LocalIPv4Address();
    in_addr address{};
    if (::inet_pton(AF_INET, local.c_str(), &address) != 1) {
        SetError(status, MOCategory::kManagedObject, 0, "Network address error");
        return;
    }
    std::memcpy(localAddress_.data(), &address, 4);

    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        SetError(status, MOCategory::kResource, 1, "Failed to create a new socket.");
        return;
    }
    // The port stays 0, which lets the system choose a free local port.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        ::close(socket_);
        // The destructor still runs after this return; without the reset it would close the same
        // descriptor number a second time.
        socket_ = -1;
        SetError(status, MOCategory::kManagedObject, 0,
                 "Error encountered in creating SnmpInterface Thread");
        return;
    }
    // The count is read before the list. A reload between the two calls leaves an old count here,
    // so the next refresh fetches the list again; in the other order that reload could go
    // unnoticed.
    reloadCount_ = clientList_->GetReloadCount();
    destinations_ = clientList_->GetClientsByNotification(CClientList::kSnmpNotification);
    start_ = clock_.Now();
    valid_ = true;
}

// Nothing here waits for the sending thread, so Run must have returned before the object is
// destroyed.
SnmpInterface::~SnmpInterface() {
    queue_.Clear();
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

void SnmpInterface::QueueEvent(const ControllerEvent& event) {
    if (valid_) {
        queue_.Push(event);
    }
}

void SnmpInterface::RequestStop() {
    // The flag has to be set before the wake-up. The other way round, Run could use up the
    // wake-up, find no stop request and go back to sleep.
    SetStopRequested(true);
    queue_.Wake();
}

// Takes until the queue is empty and only then waits, because several pushes leave just one
// pending wake-up. That wake-up may also outlive the items it announced, in which case Wait
// returns at once and the loop finds nothing. A stop is noticed between events, and whatever is
// still queued then is not sent.
std::uint32_t SnmpInterface::Run(CMOThread*) {
    while (!IsStopRequested()) {
        std::optional<ControllerEvent> event = queue_.Take();
        if (!event) {
            queue_.Wait();
            continue;
        }
        RefreshDestinations();
        SendTrap(*event);
    }
    return 0;
}

void SnmpInterface::RefreshDestinations() {
    const std::uint32_t count = clientList_->GetReloadCount();
    if (count != reloadCount_) {
        reloadCount_ = count;
        destinations_ = clientList_->GetClientsByNotification(CClientList::kSnmpNotification);
    }
}

bool SnmpInterface::GetSpecificTrap(const ControllerEvent& event, std::uint32_t& number) {
    // Indexed by event type: types 0 and 3 both give trap 3, type 1 gives 2 and type 2 gives 1.
    // The test below keeps the index inside the table, so a new type needs an entry here as well
    // as a higher bound.
    static constexpr std::uint32_t kByType[] = {3, 2, 1, 3};
    if (event.type > EventType::kEnclosure) {
        return false;
    }
    number = kByType[event.type];
    return true;
}

std::uint32_t SnmpInterface::GetTimeTicks() {
    if (!valid_) {
        return 0;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start_).count();
    if (elapsed <= 0) {
        return 0;
    }
    // Hundredths of a second, saturated once they no longer fit.
    const std::int64_t ticks = elapsed / 10;
    // The last whole second whose hundredths fit in 32 bits, reached after about 497 days. From
    // then on the value stays at its maximum instead of wrapping to 0. Below that, 12345 ms gives
    // 1234 ticks.
    constexpr std::int64_t kSaturatedSeconds = 42949672;
    if (elapsed / 1000 >= kSaturatedSeconds || ticks >= 0xFFFFFFFFll) {
        return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(ticks);
}

bool SnmpInterface::BuildVarBinds(const ControllerEvent& event,
                                  std::vector<SnmpVarBind>& varBinds) {
    // Cleared first, so a refused severity leaves the list empty and not holding the variables of
    // an earlier event.
    varBinds.clear();
    if (event.severity < EventSeverity::kInformational || event.severity > EventSeverity::kError) {
        return false;
    }
    auto text = [](const char* mib, const std::string& value) {
        SnmpVarBind binding;
        binding.oid = MibNameToOid(mib);
        binding.type = SnmpValueType::kOctetString;
        binding.length = static_cast<std::uint32_t>(value.size());
        binding.text = value;
        return binding;
    };
    varBinds.push_back(text(SnmpMib::kSystemName, hostName_));
    varBinds.push_back(text(SnmpMib::kSubsystemName, event.subsystemName));
    SnmpVarBind severity;
    severity.oid = MibNameToOid(SnmpMib::kEventSeverity);
    severity.type = SnmpValueType::kInteger;
    severity.length = 4;
    severity.integer = event.severity;
    varBinds.push_back(severity);
    varBinds.push_back(text(SnmpMib::kEventDescription, event.text));
    // One name without an OID rejects the whole trap, so no station receives it with a variable
    // lacking its identifier.
    for (const SnmpVarBind& binding : varBinds) {
        if (binding.oid.empty()) {
            return false;
        }
    }
    return true;
}

std::uint32_t SnmpInterface::SendTrap(const ControllerEvent& event) {
    SnmpTrapFields fields;
    fields.community = settings_.community;
    fields.enterprise = MibNameToOid(SnmpMib::kTrap);
    // Generic trap 6 is enterpriseSpecific in SNMPv1: the enterprise OID and the specific number
    // together tell the station what happened.
    fields.generic = 6;
    if (!valid_ || fields.enterprise.empty() || !GetSpecificTrap(event, fields.specific)) {
        return 0;
    }
    fields.timeTicks = GetTimeTicks();
    fields.agentAddress = localAddress_;
    if (!BuildVarBinds(event, fields.varBinds)) {
        return 0;
    }
    // Encoded once, before the loop, so all destinations are sent the same bytes and time-stamp.
    const std::vector<std::uint8_t> message = BuildSnmpTrap(fields);
    if (message.empty()) {
        return 0;
    }
    std::size_t sent = 0;
    for (const ClientEntry& destination : destinations_) {
        std::array<std::uint8_t, 4> address{};
        // Names are resolved again for each event. A slow lookup holds up this thread, while
        // producers can go on queueing.
        const bool resolved = settings_.resolve
                                  ? settings_.resolve(destination.officialName, address)
                                  : SystemResolve(destination.officialName, address);
        if (!resolved) {
            continue;
        }
        pollfd ready{socket_, POLLOUT, 0};
        // A time-out, a poll error or any extra condition ends the whole send, as the remaining
        // destinations would use the same socket.
        if (::poll(&ready, 1, kWritableWaitMs) != 1 || (ready.revents & ~POLLOUT) != 0) {
            return 0;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(settings_.port);
        std::memcpy(&to.sin_addr, address.data(), 4);
        const ssize_t written = ::sendto(socket_, message.data(), message.size(), 0,
                                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // Counts datagrams the system took in full; UDP does not tell whether they arrived.
        if (written == static_cast<ssize_t>(message.size())) {
            ++sent;
        }
    }
    // Skipped names count as failures: two sent out of three destinations gives 0. An empty
    // destination list gives 1. Run ignores the answer, so a failed trap is not sent again.
    return sent == destinations_.size() ? 1 : 0;
}
