// Sends every controller event as an SNMPv1 trap over UDP to each management station that the
// client list marks for SNMP traps (schemes 2 and 3), from a thread of its own.
//
// The trap carries this host's first IPv4 address that is not a loopback one as agent-addr and
// its official name as the system name; its time-stamp counts hundredths of a second since the
// sender started, on the agent's monotonic clock. The destinations are taken anew whenever the
// client list was reloaded. Events it cannot encode (a type outside 0-3, a severity outside 1-3,
// a message over 1452 bytes) are dropped without a trap; a destination whose name does not
// resolve is skipped. The community is a setting and is never logged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/ClientList.h"
#include "agent/ControllerEvent.h"
#include "agent/ServiceQueue.h"
#include "agent/SnmpTrapEncoder.h"
#include "framework/MOClock.h"
#include "framework/MORunnable.h"

class CMOStatus;
class CMOThread;

struct SnmpSettings {
    static constexpr char kDefaultCommunity[] = "harbor";
    static constexpr std::uint16_t kDefaultPort = 162;

    std::string community = kDefaultCommunity;
    // The stations' trap port.
    std::uint16_t port = kDefaultPort;
    // Resolves a destination's official name to its IPv4 address (network order); the default
    // asks the system's resolver.
    std::function<bool(const std::string& name, std::array<std::uint8_t, 4>& address)> resolve;
};

class SnmpInterface : public CMORunnable {
  public:
    // The most events waiting; beyond it the oldest is dropped.
    static constexpr std::size_t kMaxQueuedEvents = 4096;
    // How long a send waits for the socket to become writable.
    static constexpr int kWritableWaitMs = 5000;

    // `clientList` and `clock` must outlive the sender. Errors: without a client list (4, 0)
    // "Error encountered in creating SnmpInterface Thread, client list not specified"; the
    // host's name not found (6, 1); no socket (6, 1) "Failed to create a new socket."; the
    // socket not bound (4, 0) "Error encountered in creating SnmpInterface Thread".
    SnmpInterface(CClientList* clientList, CMOStatus& status, SnmpSettings settings = {},
                  CMOClock& clock = CMOClock::System());
    ~SnmpInterface() override;

    // Queues a copy of the event for the sending thread; dropped when the sender is not valid.
    void QueueEvent(const ControllerEvent& event);
    // Sets the stop request and wakes the body.
    void RequestStop();
    std::uint32_t Run(CMOThread* thread) override;

    // 1 when every destination accepted the whole trap, else 0.
    std::uint32_t SendTrap(const ControllerEvent& event);

    // The trap's parts, as SendTrap builds them.
    static bool GetSpecificTrap(const ControllerEvent& event, std::uint32_t& number);
    std::uint32_t GetTimeTicks();
    bool BuildVarBinds(const ControllerEvent& event, std::vector<SnmpVarBind>& varBinds);

    bool IsValid() const { return valid_; }

  private:
    // The destinations anew when the client list was reloaded since they were taken.
    void RefreshDestinations();

    CClientList* const clientList_;
    const SnmpSettings settings_;
    CMOClock& clock_;
    bool valid_ = false;
    CMOClock::TimePoint start_{};
    std::array<std::uint8_t, 4> localAddress_{};
    int socket_ = -1;
    std::string hostName_;  // the official name
    CServiceQueue<ControllerEvent> queue_{kMaxQueuedEvents};
    // The thread's own, from construction on.
    std::uint32_t reloadCount_ = 0;
    std::vector<ClientEntry> destinations_;
};
