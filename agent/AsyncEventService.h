// Tells management stations of controller events with a short text over TCP: for each event it
// connects to every station that the client list marks for TCP event messages (schemes 1 and 3)
// at the event port, sends the text and closes the connection, from a thread of its own.
//
// The text: this host's short name, a blank, the event's subsystem name, a blank and eleven
// digits: digit 0 the warning value (1 for an event with the warning flag, or a controller event
// of severity 2), the digit at the event type's position (controller 6, virtual disk 10,
// physical device 1, enclosure 2) the state value (2 a problem, 1 cleared), all others 0. Events
// of state 0 or of another type send nothing.
//
// Each station gets its messages from a queue and a thread of its own, so that a station that is
// dead or slow delays no other. A station that cannot be reached is marked down; the messages
// that follow are held for it (at most kMaxHeldMessages, the oldest dropped) and delivered when
// its queue is next empty: all of them, which brings it up, or up to the first that fails, the
// rest being dropped. Every connection has a time-out, so that a station cannot stall the
// agent's shutdown for long. A reload of the client list recreates the stations as up.
//
// SendRound and RetryHeld apply the same rules to every station in turn on the caller's thread
// (where stations with more than 30 held are served first), for the tests of the rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/ControllerEvent.h"
#include "agent/ServiceQueue.h"
#include "framework/MORunnable.h"

class CClientList;
class CMOStatus;
class CMOThread;

struct AsyncEventSettings {
    static constexpr char kServiceName[] = "mxevt";

    // The stations' port; none: the "mxevt" TCP service of the services database.
    std::optional<std::uint16_t> port;
    // Resolves a station's name to its dotted IPv4 address; the default asks the system.
    std::function<bool(const std::string& name, std::string& address)> resolve;
    // How long a connection and its send may take.
    std::uint32_t timeoutMs = 5000;
};

class CAsyncEventService : public CMORunnable {
  public:
    static constexpr std::size_t kMaxQueuedMessages = 4096;
    static constexpr std::size_t kOverflowHeld = 30;
    static constexpr std::size_t kMaxHeldMessages = 1000;

    // `clientList` must outlive the service. Without a port (no setting and no "mxevt"
    // service) it writes the two lines that say so on standard output and attaches (6, 0).
    CAsyncEventService(CClientList* clientList, CMOStatus& status,
                       AsyncEventSettings settings = {});
    ~CAsyncEventService() override;

    // The text of an event for host `hostName`; empty for an event that sends nothing.
    static std::string FormatMessage(const std::string& hostName, const ControllerEvent& event);

    // Queues the event's text for the sending thread.
    void QueueEvent(const ControllerEvent& event);
    // Sets the stop request and wakes the body.
    void RequestStop();
    std::uint32_t Run(CMOThread* thread) override;

    // Sends one message to every station; true when it was held for at least one that is down.
    bool SendRound(const std::string& message);
    // One step of delivering held messages when the queue is empty: the overflowed stations
    // first, else the next station that is down and holds messages after the last one served.
    // False when there was nothing to deliver.
    bool RetryHeld();
    // Connects to `address` (dotted IPv4) at the port and sends the whole text; true when both
    // succeeded. The connection is closed either way. Gives up early once `cancel` is set.
    bool SendTo(const std::string& address, const std::string& text,
                const std::atomic<bool>* cancel = nullptr);

    // What the stations look like now, for the test of the service's rules.
    struct StationView {
        std::string name;
        bool up = true;
        bool overflowed = false;
        std::size_t held = 0;
    };
    std::vector<StationView> GetStations();

    std::uint16_t GetPort() const { return port_; }
    const std::string& GetHostName() const { return hostName_; }

  private:
    // One message for one station, with the station's address when it resolved.
    struct Delivery {
        std::shared_ptr<const std::string> text;
        std::string address;
        bool resolved = false;
    };
    struct Station {
        std::string name;
        std::mutex lock;  // guards the three below; held while the station is sent to
        bool up = true;
        bool overflowed = false;
        std::vector<std::shared_ptr<const std::string>> held;  // oldest first
        // The station's own queue and thread, once the service runs.
        CServiceQueue<Delivery> queue{kMaxQueuedMessages};
        std::atomic<bool> stopping{false};
        std::thread sender;
    };

    // The stations anew when the client list was reloaded since they were made; the old ones'
    // threads are stopped. Under stationsLock_.
    void RefreshStations();
    // Calls `each` with every station and its delivery of `message`, a station listed twice
    // (by address) only once. Under stationsLock_.
    void ForEachDelivery(const std::string& message,
                         const std::function<void(Station&, const Delivery&)>& each);
    // The rules for one message to one station: held while it is down, else sent, a failure
    // marking it down. True when held. Under the station's lock.
    bool Offer(Station& station, const Delivery& delivery);
    // Hands the message to every station's own queue, starting its thread when needed.
    void Dispatch(const std::string& message);
    // The body of a station's thread.
    void Serve(Station& station);
    static void StopSenders(const std::vector<std::shared_ptr<Station>>& stations);
    // Sends what the station holds, oldest first, up to the first failure. Under the station's
    // lock.
    void DeliverHeld(Station& station);
    bool Resolve(const std::string& name, std::string& address);

    CClientList* const clientList_;
    const AsyncEventSettings settings_;
    std::string hostName_;
    std::uint16_t port_ = 0;
    CServiceQueue<std::string> queue_{kMaxQueuedMessages};
    std::mutex stationsLock_;
    std::vector<std::shared_ptr<Station>> stations_;  // guarded by stationsLock_
    std::uint32_t reloadCount_ = 0;                   // guarded by stationsLock_
    bool stationsMade_ = false;                       // guarded by stationsLock_
    std::size_t rotatingIndex_ = 0;                   // guarded by stationsLock_
};
