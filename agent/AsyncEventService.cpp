/*
 * Turns controller events into short text messages and sends them over TCP to the stations the
 * client list names for TCP notification. QueueEvent formats and queues a message, Run takes it,
 * and Dispatch hands it to the queue of each station, whose own sender thread connects and sends,
 * so that one station's connect time-out does not hold up the others. A failed send marks a
 * station down; later messages are held for it until DeliverHeld gets them all through. SendRound
 * and RetryHeld do the same work on the caller's thread. stationsLock_ guards the list and is
 * taken before a station's own lock; sender threads take only the latter.
 */
#include "agent/AsyncEventService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <system_error>

#include "agent/AgentOptions.h"
#include "agent/ClientList.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"

namespace {

// Takes the first IPv4 address the system resolver gives and returns it in dotted form, the form
// SendTo parses.
bool SystemResolve(const std::string& name, std::string& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    const auto* inet = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &inet->sin_addr, dotted, sizeof dotted) != nullptr;
    ::freeaddrinfo(found);
    address = dotted;
    return ok;
}

// Closes a socket when it goes.
class CSocketHandle {
  public:
    explicit CSocketHandle(int handle) : handle_(handle) {}
    ~CSocketHandle() {
        if (handle_ >= 0) {
            ::close(handle_);
        }
    }
    // A copy would close the same descriptor twice.
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;
    int Get() const { return handle_; }

  private:
    int handle_;
};

// Waits at most until `deadline` for `events` on the socket, and no longer once `cancel` (when
// given) is set.
bool WaitFor(int handle, short events, std::chrono::steady_clock::time_point deadline,
             const std::atomic<bool>* cancel) {
    // Polling in slices lets a cancel take effect within about 100 ms instead of at the deadline:
    // with 250 ms left the polls last about 100, 100 and 50 ms.
    constexpr long kSliceMs = 100;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || (cancel != nullptr && cancel->load())) {
            return false;
        }
        pollfd ready{handle, events, 0};
        const int result = ::poll(&ready, 1, static_cast<int>(std::min(left, kSliceMs)));
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result == 0) {
            continue;
        }
        // An error or hang-up reported without the requested event counts as failure. When both
        // come together this returns true, and the caller's next socket call finds the error.
        return result == 1 && (ready.revents & events) != 0;
    }
}

}  // namespace

CAsyncEventService::CAsyncEventService(CClientList* clientList, CMOStatus& status,
                                       AsyncEventSettings settings)
    : clientList_(clientList), settings_(std::move(settings)) {
    if (status.IsError()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(stationsLock_);
        RefreshStations();
    }
    // One byte more than gethostname may fill, so the name stays terminated even when it is cut
    // short.
    char name[81] = {};
    // A port from the settings wins over the service lookup; 0 means that neither gave one.
    port_ = settings_.port.has_value() ? *settings_.port
                                       : LookUpServicePort(AsyncEventSettings::kServiceName, 0);
    if (::gethostname(name, sizeof name - 1) != 0 || port_ == 0) {
        if (port_ == 0) {
            std::cout << "Unable to find service mxevt for Asynchronous Event Service in the "
                         "Network Service File or Database.  \n"
                         "Messages for Asynchronous Event Service will not be generated.\n"
                      << std::flush;
        }
        // A missing host name and a missing port give the same error; only the port also prints
        // the notice.
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kResource, 0));
        return;
    }
    hostName_ = name;
}

CAsyncEventService::~CAsyncEventService() {
    std::lock_guard<std::mutex> hold(stationsLock_);
    // Destroying a std::thread that is still joinable would terminate the process. Senders that
    // Run has already joined are skipped.
    StopSenders(stations_);
}

// Builds "host subsystem digits", where the first of the 11 digits flags a warning and one other,
// chosen by event type, is 2 for a problem that begins and 1 for one that cleared. A warning of
// type 0 that begins gives 10000020000. The type is checked before it indexes the position table,
// and an event that is not reported gives an empty string, which QueueEvent drops.
std::string CAsyncEventService::FormatMessage(const std::string& hostName,
                                              const ControllerEvent& event) {
    static constexpr std::size_t kPosition[] = {6, 10, 1, 2};
    if (event.type > EventType::kEnclosure ||
        (event.state != EventState::kProblemBegins && event.state != EventState::kProblemCleared)) {
        return {};
    }
    std::string digits(11, '0');
    const bool warning = event.warningFlag == 1 || (event.type == EventType::kController &&
                                                    event.severity == EventSeverity::kWarning);
    digits[0] = warning ? '1' : '0';
    digits[kPosition[event.type]] = event.state == EventState::kProblemBegins ? '2' : '1';
    return hostName + " " + event.subsystemName + " " + digits;
}

void CAsyncEventService::QueueEvent(const ControllerEvent& event) {
    std::string text = FormatMessage(hostName_, event);
    if (!text.empty()) {
        queue_.Push(std::move(text));
    }
}

void CAsyncEventService::RequestStop() {
    // The flag goes up before the wake, so that Run sees it when it comes out of its wait.
    SetStopRequested(true);
    queue_.Wake();
}

std::uint32_t CAsyncEventService::Run(CMOThread*) {
    while (!IsStopRequested()) {
        if (std::optional<std::string> message = queue_.Take()) {
            Dispatch(*message);
        } else {
            queue_.Wait();
        }
    }
    // Messages still queued at the stop are not sent. The senders are joined here, before the
    // thread ends.
    std::lock_guard<std::mutex> hold(stationsLock_);
    StopSenders(stations_);
    return 0;
}

void CAsyncEventService::Dispatch(const std::string& message) {
    std::lock_guard<std::mutex> hold(stationsLock_);
    ForEachDelivery(message, [this](Station& station, const Delivery& delivery) {
        if (!station.sender.joinable()) {
            try {
                // The thread keeps a reference to the station, which stays valid because
                // StopSenders joins it before the list lets the station go.
                station.sender = std::thread([this, &station] { Serve(station); });
            } catch (const std::system_error&) {
                // No thread to spare: this message goes the slow way, on the dispatcher's.
                std::lock_guard<std::mutex> sending(station.lock);
                // The sender is still not joinable after this, so the next message tries again to
                // start a thread.
                Offer(station, delivery);
                return;
            }
        }
        station.queue.Push(delivery);
    });
}

// Drains the queue before it retries what is held. With the station down and A and B queued, both
// are held, then one DeliverHeld tries A and B in order. The retry mark is cleared whether or not
// that worked, so the next attempt waits for a new message rather than looping on a dead station.
void CAsyncEventService::Serve(Station& station) {
    bool retry = false;
    while (!station.stopping) {
        if (std::optional<Delivery> delivery = station.queue.Take()) {
            std::lock_guard<std::mutex> hold(station.lock);
            retry = Offer(station, *delivery);
        } else if (retry) {
            std::lock_guard<std::mutex> hold(station.lock);
            DeliverHeld(station);
            retry = false;
        } else {
            station.queue.Wait();
        }
    }
}

// Flags every station before joining the first, so that their sends are cancelled together and the
// waits overlap. Callers hold stationsLock_ across the joins, which works only because Serve and
// what it calls never take that lock.
void CAsyncEventService::StopSenders(const std::vector<std::shared_ptr<Station>>& stations) {
    for (const auto& station : stations) {
        station->stopping = true;
        station->queue.Wake();
    }
    for (const auto& station : stations) {
        if (station->sender.joinable()) {
            station->sender.join();
        }
    }
}

bool CAsyncEventService::Resolve(const std::string& name, std::string& address) {
    return settings_.resolve ? settings_.resolve(name, address) : SystemResolve(name, address);
}

// Rebuilds the list when the client list was reloaded, and on every call while it is empty. A
// rebuild starts with new stations, so held messages and up or down states are lost. The caller
// holds stationsLock_, except that without a client list nothing is touched.
void CAsyncEventService::RefreshStations() {
    if (clientList_ == nullptr) {
        return;
    }
    // Read before the entries: a reload that comes between the two leaves the older count here, so
    // the next call rebuilds again.
    const std::uint32_t count = clientList_->GetReloadCount();
    if (stationsMade_ && !stations_.empty() && count == reloadCount_) {
        return;
    }
    // The senders refer to the stations and must have ended before the list is cleared.
    StopSenders(stations_);
    stations_.clear();
    for (const ClientEntry& entry :
         clientList_->GetClientsByNotification(CClientList::kTcpNotification)) {
        auto station = std::make_shared<Station>();
        station->name = entry.name;
        stations_.push_back(std::move(station));
    }
    reloadCount_ = count;
    stationsMade_ = true;
}

void CAsyncEventService::ForEachDelivery(
    const std::string& message, const std::function<void(Station&, const Delivery&)>& each) {
    RefreshStations();
    // One copy of the text is shared by all stations' queues and held lists.
    auto shared = std::make_shared<const std::string>(message);
    std::vector<std::string> served;
    for (const auto& station : stations_) {
        Delivery delivery{shared, {}, false};
        // A name that does not resolve is still passed on, so that Offer can mark the station down
        // or hold the message for it.
        delivery.resolved = Resolve(station->name, delivery.address);
        if (delivery.resolved) {
            if (std::find(served.begin(), served.end(), delivery.address) != served.end()) {
                continue;  // a station listed twice gets one message
            }
            served.push_back(delivery.address);
        }
        each(*station, delivery);
    }
}

// Sends to a station that is up, or holds the message for one that is down; true means it was
// held. The message whose send fails is itself dropped, and holding begins with the one after it.
// At the cap the oldest held message makes room for the newest. The caller holds the station's
// lock.
bool CAsyncEventService::Offer(Station& station, const Delivery& delivery) {
    if (!station.up) {
        if (station.held.size() >= kMaxHeldMessages) {
            station.held.erase(station.held.begin());
        }
        station.held.push_back(delivery.text);
        if (station.held.size() > kOverflowHeld) {
            station.overflowed = true;
        }
        return true;
    }
    if (!delivery.resolved || !SendTo(delivery.address, *delivery.text, &station.stopping)) {
        station.up = false;
    }
    return false;
}

bool CAsyncEventService::SendRound(const std::string& message) {
    std::lock_guard<std::mutex> hold(stationsLock_);
    bool held = false;
    ForEachDelivery(message, [this, &held](Station& station, const Delivery& delivery) {
        std::lock_guard<std::mutex> sending(station.lock);
        // Offer stands first in the expression so that it runs for each station even after one has
        // held the message.
        held = Offer(station, delivery) || held;
    });
    return held;
}

// Flushes all overflowed stations if there are any, otherwise at most one down station with held
// messages, taken in rotation. True means that a delivery was tried, not that it succeeded.
bool CAsyncEventService::RetryHeld() {
    std::lock_guard<std::mutex> hold(stationsLock_);
    bool delivered = false;
    for (const auto& station : stations_) {
        std::lock_guard<std::mutex> sending(station->lock);
        if (station->overflowed) {
            DeliverHeld(*station);
            delivered = true;
        }
    }
    if (delivered) {
        return true;
    }
    const std::size_t count = stations_.size();
    // A reload may have shortened the list since the index was last moved.
    rotatingIndex_ = count == 0 ? 0 : rotatingIndex_ % count;
    // With three stations, the index at 2 and only station 0 waiting, the search looks at 2, then
    // 0, delivers there and leaves the index at 1, so a station that keeps failing cannot keep the
    // others from their turn.
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t at = (rotatingIndex_ + step) % count;
        Station& station = *stations_[at];
        std::lock_guard<std::mutex> sending(station.lock);
        if (!station.up && !station.held.empty()) {
            DeliverHeld(station);
            rotatingIndex_ = (at + 1) % count;
            return true;
        }
    }
    return false;
}

// Empties the held list before trying, so each held message gets one attempt. If B fails out of A,
// B and C, then A was sent, B and C are gone and the station stays down; it comes up only after
// all went through. The caller holds the station's lock.
void CAsyncEventService::DeliverHeld(Station& station) {
    std::vector<std::shared_ptr<const std::string>> held;
    held.swap(station.held);
    station.overflowed = false;
    std::string address;
    if (!Resolve(station.name, address)) {
        return;
    }
    for (const auto& message : held) {
        if (!SendTo(address, *message, &station.stopping)) {
            return;  // the rest are dropped
        }
    }
    station.up = true;
}

// Opens a connection for each message and closes it on return; the text goes out without a length
// or terminator. True means the system accepted all bytes, not that the station has read them.
bool CAsyncEventService::SendTo(const std::string& address, const std::string& text,
                                const std::atomic<bool>* cancel) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        return false;
    }
    CSocketHandle handle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (handle.Get() < 0) {
        return false;
    }
    // One deadline covers the connect and all sends together.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.timeoutMs);
    if (::connect(handle.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS || !WaitFor(handle.Get(), POLLOUT, deadline, cancel)) {
            return false;
        }
        // Writability only says that the connect has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(handle.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return false;
        }
    }
    std::size_t sent = 0;
    // A send may take only part of the text: after 30 of 50 bytes the next one starts at byte 30.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that could end the process.
    while (sent < text.size()) {
        const ssize_t n =
            ::send(handle.Get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(handle.Get(), POLLOUT, deadline, cancel)) {
                return false;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

std::vector<CAsyncEventService::StationView> CAsyncEventService::GetStations() {
    std::lock_guard<std::mutex> hold(stationsLock_);
    std::vector<StationView> views;
    for (const auto& station : stations_) {
        // A sender holds this lock while it sends, so the snapshot may wait for a send in
        // progress.
        std::lock_guard<std::mutex> reading(station->lock);
        views.push_back({station->name, station->up, station->overflowed, station->held.size()});
    }
    return views;
}
