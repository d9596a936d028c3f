/*
 * Accepts socket connections, gives each its own thread, and routes the requests read there to
 * local objects. The accept loop checks every peer against the admission rules and limits, stores
 * a record owning socket, runnable and thread, then starts the thread. That thread does the
 * handshake, serves requests until the connection ends, runs the client-gone callbacks and queues
 * itself for the monitor thread, which joins it and drops the record. The records lock guards
 * records, deliveries and callbacks; a separate operations lock guards the fan-out of updates.
 * Initialize must succeed before StartAccepting, and StopServer ends accepting before it stops the
 * monitor.
 */
#include "framework/MOSocketObjectManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "framework/MOClassNames.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOEventQueue.h"
#include "framework/MOFrameReader.h"
#include "framework/MOHostAddress.h"
#include "framework/MOMessage.h"
#include "framework/MORef.h"
#include "framework/MORequestHandler.h"
#include "framework/MOServerSocket.h"
#include "framework/MOSocketError.h"
#include "framework/MOSocketUpdaterProxy.h"
#include "framework/MOStampedRecord.h"
#include "framework/MOStatus.h"
#include "framework/MOThread.h"
#include "framework/Win32Mutex.h"

namespace {

void SetPlainError(CMOStatus& status, std::uint32_t category, std::uint32_t code,
                   const char* text) {
    status.SetError(std::make_unique<CMOErrorInfo>(category, code, text));
}

// Sends a finished reply frame; false when it could not be sent whole.
bool SendReply(CMOServerSocket& connection, const CMOMessage& reply) {
    CMOStatus status;
    return connection.Send(reply.OutputBuffer(), reply.OutputLength(), status) >= 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Runnables

std::uint32_t CMOAcceptRunnable::Run(CMOThread*) {
    manager_.AcceptLoop();
    return 0;
}

// The return value is 0 however the connection ended; the outcome reaches the manager through
// ConnectionFinished, which ServeConnection calls last.
std::uint32_t CMOConnectionRunnable::Run(CMOThread* thread) {
    manager_.ServeConnection(*connection_, thread);
    return 0;
}

// Reaps ended connection threads one at a time. After a stop request it keeps going until no
// record is left, so a stop waits for the clients still connected.
std::uint32_t CMOConnectionMonitor::Run(CMOThread* thread) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        thread_ = thread;
    }
    for (;;) {
        // Only the pointer is taken under the lock. RemoveConnectionRecord waits for the thread to
        // end, and holding the lock meanwhile would block every other connection that wants to
        // queue itself.
        CMOThread* finished = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!finished_.empty()) {
                finished = finished_.front();
                finished_.pop_front();
            }
        }
        if (finished != nullptr) {
            manager_.RemoveConnectionRecord(finished);
            continue;
        }
        std::unique_lock<std::mutex> hold(lock_);
        // Tested with the lock held. StopMonitor requests the stop first and calls Wake
        // afterwards, so a stop that comes just after this test still sets wakePending_ once the
        // wait has released the lock, and the wake-up is not lost.
        if (!IsStopRequested()) {
            wake_.wait(hold, [this] { return wakePending_ || !finished_.empty(); });
            wakePending_ = false;
            continue;
        }
        // The count takes the records lock, so this one is let go first and the two are not
        // nested.
        hold.unlock();
        if (manager_.ActiveConnectionCount() == 0) {
            return 0;
        }
        // Connections still run: look again in a second, or as soon as one finishes.
        hold.lock();
        wake_.wait_for(hold, std::chrono::seconds(1), [this] { return !finished_.empty(); });
    }
}

// Called on the connection's own thread as it ends. ConnectionClosed must come before the push:
// once the thread is queued the monitor may take the record away, and the callbacks would then
// find no record to run for.
void CMOConnectionMonitor::QueueFinished(CMOThread* thread) {
    manager_.ConnectionClosed(thread);
    std::lock_guard<std::mutex> hold(lock_);
    finished_.push_back(thread);
    wakePending_ = true;
    wake_.notify_one();
}

// The pending flag stays set until the monitor consumes it, so a wake sent while the monitor is
// busy reaping takes effect at its next wait.
void CMOConnectionMonitor::Wake() {
    std::lock_guard<std::mutex> hold(lock_);
    wakePending_ = true;
    wake_.notify_one();
}

CMOThread* CMOConnectionMonitor::GetThread() const {
    std::lock_guard<std::mutex> hold(lock_);
    return thread_;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

CMOSocketObjectManager& CMOSocketObjectManager::Instance() {
    // Built on the first call, which C++ makes safe between threads, and destroyed at program
    // exit, where the destructor joins whatever threads still run.
    static CMOSocketObjectManager instance;
    return instance;
}

CMOSocketObjectManager::CMOSocketObjectManager(CMOClock& clock)
    : clock_(clock),
      recordsLock_(std::make_unique<CWin32Mutex>(false)),
      operationsLock_(std::make_unique<CWin32Mutex>(false)) {}

// Ends the threads in the order in which they feed each other: accepting first, so that no new
// records appear, then the connections, then the monitor that reaps them.
CMOSocketObjectManager::~CMOSocketObjectManager() {
    // The graceful stop (StopServer) waits for the clients to leave; whatever still runs now
    // refers to this manager and must end before it goes.
    if (acceptThread_ != nullptr && !acceptThread_->HasTerminated()) {
        listener_->CloseListener();
        acceptThread_->Wait();
    }
    if (monitorThread_ != nullptr && !monitorThread_->HasTerminated()) {
        // The monitor leaves only when no record remains, so the sockets are closed first;
        // otherwise the wait would last as long as any client stays connected.
        CloseConnections();
        StopMonitor(true);
    }
    // Records the monitor did not reap (it never ran, or a thread ended without being handed
    // over) are waited for here.
    std::vector<CMOThread*> left;
    {
        // The pointers are copied out because RemoveConnectionRecord changes records_ and waits
        // for threads that may themselves need this lock to finish.
        CMOMutexLock hold(recordsLock_.get());
        for (ConnectionRecord& record : records_) {
            left.push_back(record.thread.get());
        }
    }
    for (CMOThread* thread : left) {
        RemoveConnectionRecord(thread);
    }
    // Each thread goes before the runnable it executes, and the listener goes last because the
    // accept loop uses it.
    acceptThread_.reset();
    acceptRunnable_.reset();
    monitorThread_.reset();
    monitor_.reset();
    listener_.reset();
}

// Sets up the listener, the name and the monitor thread, but accepts nothing yet. A second call
// after a success returns without effect and without an error. Everything is built in locals and
// moved into the members only when all parts exist, so an early failure leaves the manager without
// a half-made listener or monitor.
void CMOSocketObjectManager::Initialize(std::uint16_t port, CMOStatus& status,
                                        const std::string& bindAddress) {
    static_cast<void>(InitWinsock());
    std::lock_guard<std::mutex> guard(initLock_);
    if (initialized_ || status.IsError()) {
        return;
    }
    auto listener = std::make_unique<CMOServerSocket>(port, status, bindAddress);
    if (status.IsError()) {
        return;
    }
    CMOStatus lookup;
    const std::string hostName = CMOSocket::ResolveLocalHostName(lookup);
    if (lookup.IsError()) {
        SetPlainError(status, MOCategory::kResource, 1,
                      "Failed to obtain system host information from \"gethostbyname\" system "
                      "call");
        return;
    }
    const std::string address = bindAddress.empty() ? CMOSocket::LocalIPv4Address() : bindAddress;

    auto monitor = std::make_unique<CMOConnectionMonitor>(*this);
    std::unique_ptr<CMOThread> monitorThread = CMOThread::Create(monitor.get());
    if (monitorThread == nullptr) {
        SetPlainError(status, MOCategory::kResource, 0,
                      "Failed to create thread to monitor and maintain connection threads");
        return;
    }
    // The port is asked of the listener rather than taken from the argument, so the name carries
    // what the listener reports.
    SetName(CMOHostAddress(hostName, address, listener->GetPort()).GetText());
    listener_ = std::move(listener);
    monitor_ = std::move(monitor);
    monitorThread_ = std::move(monitorThread);
    {
        // Deliveries are switched on before the monitor starts; the failure path below switches
        // them off again and drops the three members, so that a later call can try afresh.
        CMOMutexLock hold(recordsLock_.get());
        deliveryEnabled_ = true;
    }
    if (monitorThread_->Start() == CMOThread::kStartFailed) {
        SetPlainError(status, MOCategory::kResource, 0,
                      "Failed to create thread to monitor and maintain connection threads");
        CMOMutexLock hold(recordsLock_.get());
        deliveryEnabled_ = false;
        listener_.reset();
        monitorThread_.reset();
        monitor_.reset();
        return;
    }
    initialized_ = true;
}

bool CMOSocketObjectManager::IsInitialized() {
    std::lock_guard<std::mutex> guard(initLock_);
    return initialized_;
}

// Starts the accept thread, or does nothing when it already runs. There is no listener before
// Initialize or after StopServer has released it, and the call then fails with a communication
// error.
void CMOSocketObjectManager::StartAccepting(CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    std::lock_guard<std::mutex> guard(initLock_);
    if (acceptThread_ != nullptr && !acceptThread_->HasTerminated()) {
        return;
    }
    if (listener_ == nullptr) {
        SetPlainError(status, MOCategory::kCommunication, 0, "");
        return;
    }
    if (acceptRunnable_ == nullptr) {
        acceptRunnable_ = std::make_unique<CMOAcceptRunnable>(*this);
        acceptThread_ = CMOThread::Create(acceptRunnable_.get());
    }
    if (acceptThread_ == nullptr || acceptThread_->Start() == CMOThread::kStartFailed) {
        SetPlainError(status, MOCategory::kCommunication, 0, "");
    }
}

// The graceful stop: no new clients, then a wait for the present ones to leave. It does nothing
// unless both the monitor and the accept thread exist.
void CMOSocketObjectManager::StopServer(CMOStatus& status) {
    if (status.IsError() || monitorThread_ == nullptr || acceptThread_ == nullptr) {
        return;
    }
    if (!acceptThread_->HasTerminated()) {
        // Closing the listener makes the pending accept fail, which ends the accept loop. The
        // listener is released only after the thread is joined, since the loop uses it until then.
        listener_->CloseListener();
        acceptThread_->Wait();
        listener_.reset();
    }
    bool dontWait = false;
    {
        CMOMutexLock hold(recordsLock_.get());
        for (ConnectionRecord& record : records_) {
            // A connected client whose id contains the marker turns off the wait. The monitor is
            // still told to stop, but it goes on in the background until the last record is gone.
            if (record.active &&
                record.connection->GetClientId().find(kConfigUtilityMarker) != std::string::npos) {
                configUtilityConnected_ = true;
            }
        }
        dontWait = configUtilityConnected_;
    }
    StopMonitor(!dontWait);
}

// Sets the same flag that a connected configuration utility would, so a later StopServer returns
// without waiting for the clients. It closes nothing itself.
void CMOSocketObjectManager::Abort() {
    CMOMutexLock hold(recordsLock_.get());
    configUtilityConnected_ = true;
}

void CMOSocketObjectManager::StopMonitor(bool wait) {
    if (monitorThread_ == nullptr || monitorThread_->HasTerminated()) {
        return;
    }
    // The stop request must precede the wake-up: a monitor woken first could find no request,
    // consume the wake and go back to sleep.
    monitorThread_->Stop();
    monitor_->Wake();
    if (wait) {
        monitorThread_->Wait();
    }
}

// Only closes the sockets, so that each connection's thread fails its next receive or send and
// ends by itself. The records stay until the monitor or the destructor removes them.
void CMOSocketObjectManager::CloseConnections() {
    CMOMutexLock hold(recordsLock_.get());
    for (ConnectionRecord& record : records_) {
        if (record.active) {
            record.connection->Close();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Connections

namespace {

// Out of descriptors (10024) or buffers and memory (10055): passes once some are freed.
bool IsResourceShortage(const CMOStatus& status) {
    // A status without an error counts as no shortage, so a missing connection with no error set
    // ends the accept loop as well.
    const CMOErrorInfo* error = status.GetError();
    return error != nullptr && (error->GetCode() == 10024 || error->GetCode() == 10055);
}

}  // namespace

// Runs on the accept thread until the listener fails for a reason other than a shortage; closing
// the listener is how the stop and the destructor end it.
void CMOSocketObjectManager::AcceptLoop() {
    bool shortageLogged = false;
    for (;;) {
        CMOStatus status;
        // The peer's name is looked up on the connection's own thread: a slow name server must
        // not hold up accepting for everyone.
        std::unique_ptr<CMOServerSocket> connection = listener_->Accept(status, false);
        if (connection == nullptr) {
            if (!IsResourceShortage(status)) {
                return;
            }
            // One line is logged per shortage, however many retries it takes; the next successful
            // accept arms the message again.
            if (!shortageLogged) {
                shortageLogged = true;
                const std::string line =
                    "Accepting connections paused: " + status.GetError()->GetMessage() +
                    "; retrying until resources are freed";
                if (logSink_) {
                    logSink_(line);
                } else {
                    std::fprintf(stderr, "%s\n", line.c_str());
                }
            }
            // Without the pause the loop would spin, since the accept is likely to fail at once
            // while resources are still short.
            clock_.SleepFor(kAcceptPause);
            continue;
        }
        shortageLogged = false;
        // The listed mark must be set before the limits are checked, because
        // WithinConnectionLimits reads it for the newcomer and later for the stored connections.
        if (const auto policy = GetPeerPolicy(); policy != nullptr && policy->isListed) {
            connection->SetListed(policy->isListed(connection->GetPeerAddress()));
        }
        if (!IsAdmittedPeer(connection->GetPeerAddress()) || !WithinConnectionLimits(*connection)) {
            continue;  // closed as it goes out of scope
        }
        auto runnable = std::make_unique<CMOConnectionRunnable>(*this, connection.get());
        std::unique_ptr<CMOThread> thread = CMOThread::Create(runnable.get());
        if (thread == nullptr) {
            continue;
        }
        // The plain pointer remains usable after the move, because the record now owns the thread
        // object and its address does not change.
        CMOThread* started = thread.get();
        // The record is stored before the thread starts. A connection that ended at once would
        // otherwise find no record, its callbacks would not run, and the record added afterwards
        // would stay active.
        AddConnectionRecord(std::move(connection), std::move(runnable), std::move(thread));
        if (started->Start() == CMOThread::kStartFailed) {
            // A thread that never ran cannot queue itself for the monitor, so its record is
            // removed here; left in place it would count against the limits and keep the monitor
            // from ending.
            RemoveConnectionRecord(started);
        }
    }
}

std::unique_ptr<CMOMessage> CMOSocketObjectManager::ReceiveMessage(CMOServerSocket& connection,
                                                                   CMOStatus& status) {
    return ReceiveRequest(connection, &connection, status);
}

// The policy is replaced as a whole. A thread that fetched the old one keeps it alive through its
// shared pointer and finishes its check with it.
void CMOSocketObjectManager::SetPeerPolicy(std::shared_ptr<const CMOPeerPolicy> policy) {
    std::lock_guard<std::mutex> hold(policyLock_);
    policy_ = std::move(policy);
}

std::shared_ptr<const CMOPeerPolicy> CMOSocketObjectManager::GetPeerPolicy() {
    std::lock_guard<std::mutex> hold(policyLock_);
    return policy_;
}

// Reads the first message, which must be a manager hello, and answers it. A refusal is sent to the
// peer as an error reply before false is returned; only a hello that could not be received goes
// unanswered.
bool CMOSocketObjectManager::Handshake(CMOServerSocket& connection) {
    CMOStatus status;
    std::unique_ptr<CMOMessage> hello =
        ReceiveRequest(connection, &connection, status, helloFrameLimit_.load());
    if (hello == nullptr) {
        return false;
    }
    bool accepted = false;
    if (hello->GetKind() == MOMessageKind::ManagerHello) {
        // A hello that ends after its header names no client; one whose id breaks the encoding
        // is refused.
        std::string clientId;
        if (hello->BytesToRead() > 0) {
            clientId = hello->InStream().ReadString();
        }
        // The stream's failure state is checked after the read and before the id is used, so an id
        // cut short by a broken encoding is not mistaken for a real one.
        if (hello->InStream().Failed()) {
            status.SetError(MakeMalformedMessageError());
        } else if (clientId.size() > clientIdLimit_.load()) {
            status.SetError(std::make_unique<CMOSocketError>(
                MOCategory::kCommunication, 0,
                "The client id of " + std::to_string(clientId.size()) +
                    " bytes exceeds the limit of " + std::to_string(clientIdLimit_.load()) +
                    " bytes"));
        } else {
            // A hello without an id is accepted too, but the connection's client id is left as it
            // was.
            if (!clientId.empty()) {
                connection.SetClientId(std::move(clientId));
            }
            accepted = true;
        }
    } else {
        status.SetError(std::make_unique<CMOSocketError>(
            MOCategory::kCommunication, 0,
            "Username was not specified to complete the connection"));
    }
    hello->MakeReply();
    status.WriteTo(hello->OutStream());
    status.Clear();
    // An accepted hello still counts as failed when its reply cannot be finished or sent, so
    // requests are served only after the client has been answered.
    if (!hello->FinishLength() || !SendReply(connection, *hello)) {
        return false;
    }
    return accepted;
}

// The whole life of one connection on its own thread: name lookup, handshake, then one request and
// one reply at a time, until a receive or send fails or a handler asks for the close.
void CMOSocketObjectManager::ServeConnection(CMOServerSocket& connection, CMOThread* thread) {
    connection.LookUpPeerHostName();
    // Its hello must arrive whole within the stall time-out, counted once our own lookup is
    // done.
    const CMOClock::Duration stall = stallTimeout_.load();
    connection.SetReceiveLimit(clock_, stall, clock_.Now() + stall);
    if (Handshake(connection)) {
        // Signed on: a frame begun must keep coming and be whole within the frame time-out.
        // Between frames a client may idle for as long as it likes, once it has a session the
        // peer policy admits; before, or without, it may idle no longer than the stall time-out.
        const bool policed = GetPeerPolicy() != nullptr;
        for (;;) {
            CMOStatus status;
            connection.SetReceiveLimit(clock_, stall);
            // Worked out anew for each frame, because a request may open or close the session.
            // With a policy set, a listed client without a session is a guest on one round and,
            // once a request has opened its session, may idle freely on the next.
            const bool guest = policed && (!connection.IsListed() || !connection.IsSessionOpen());
            if (!connection.WaitForBytes(status, guest)) {
                break;
            }
            // The frame's deadline starts when its first bytes are there, so idle time before it
            // does not count. The call at the top of the loop replaces it again for the next wait.
            connection.SetReceiveLimit(clock_, stall, clock_.Now() + frameTimeout_.load());
            std::unique_ptr<CMOMessage> request;
            {
                // The claim on the shared frame budget lasts only for the receiving; its scope
                // ends before the request is dispatched, so a slow handler does not hold budget
                // others need.
                CMOFrameBudget::Claim claim(frameBudget_, connection.GetPeerAddress());
                request =
                    ReceiveRequest(connection, &connection, status, frameLimit_.load(), &claim);
            }
            if (request == nullptr) {
                break;
            }
            DispatchRequest(connection, *request, thread, status);
            status.Clear();
            const bool sent = SendReply(connection, *request);
            request.reset();
            if (!sent || connection.GetCloseAfterReply()) {
                break;
            }
        }
    }
    // Reached on every way out, a failed handshake included. Without it the record would stay
    // active, count against the limits and never be queued for the monitor.
    ConnectionFinished(thread);
}

// Takes ownership of all three parts. Records are looked up later by the address of the thread
// object, which stays the same when the vector moves its elements.
void CMOSocketObjectManager::AddConnectionRecord(std::unique_ptr<CMOSocket> connection,
                                                 std::unique_ptr<CMORunnable> runnable,
                                                 std::unique_ptr<CMOThread> thread) {
    ConnectionRecord record;
    record.connection = std::move(connection);
    record.runnable = std::move(runnable);
    record.thread = std::move(thread);
    CMOMutexLock hold(recordsLock_.get());
    records_.push_back(std::move(record));
}

// Without a monitor the connection is only marked as ended and its callbacks run; the record then
// waits for the destructor.
void CMOSocketObjectManager::ConnectionFinished(CMOThread* thread) {
    if (monitor_ != nullptr) {
        monitor_->QueueFinished(thread);
    } else {
        ConnectionClosed(thread);
    }
}

// Marks a connection as ended and runs the client's callbacks if this was its last one. A repeated
// call finds the record inactive and returns, so the callbacks do not run twice.
void CMOSocketObjectManager::ConnectionClosed(CMOThread* thread) {
    std::vector<ClientCallback> due;
    {
        CMOMutexLock hold(recordsLock_.get());
        auto ended = std::find_if(records_.begin(), records_.end(), [thread](const auto& record) {
            return record.thread.get() == thread;
        });
        if (ended == records_.end() || !ended->active) {
            return;
        }
        // Cleared before the search below, or the connection would find itself as the other one.
        // With two connections of the same host and id, the first to end sees the second and takes
        // nothing; the second finds none and takes the callbacks.
        ended->active = false;
        const std::string hostName = ended->connection->GetPeerHostName();
        const std::string clientId = ended->connection->GetClientId();
        const bool another = std::any_of(records_.begin(), records_.end(), [&](auto& record) {
            return record.active && record.connection->GetPeerHostName() == hostName &&
                   record.connection->GetClientId() == clientId;
        });
        if (!another) {
            due = TakeClientCallbacks(hostName, clientId);
        }
    }
    // Outside the records lock: a callback takes locks (a controller's) under which other
    // threads register callbacks.
    RunCallbacks(due);
}

// Removes a record and joins its thread, so it must not be called on that same thread. An unknown
// thread is ignored.
void CMOSocketObjectManager::RemoveConnectionRecord(CMOThread* thread) {
    ConnectionRecord removed;
    {
        CMOMutexLock hold(recordsLock_.get());
        auto found = std::find_if(records_.begin(), records_.end(), [thread](const auto& record) {
            return record.thread.get() == thread;
        });
        if (found == records_.end()) {
            return;
        }
        // The record is moved out so that the wait happens without the lock, which the ending
        // thread may still need in ConnectionClosed.
        removed = std::move(*found);
        records_.erase(found);
    }
    removed.thread->Wait();
    // The runnable refers to the connection and the thread to the runnable, so they are destroyed
    // in the reverse of that order.
    removed.thread.reset();
    removed.runnable.reset();
    removed.connection.reset();
}

// Tells whether one more connection fits. The newcomer has no record yet, hence the comparison
// with >=: with a limit of 2 per peer, a third connection from one address finds 2 and is refused.
// Ended connections awaiting the monitor do not count.
bool CMOSocketObjectManager::WithinConnectionLimits(const CMOServerSocket& connection) {
    const bool policed = GetPeerPolicy() != nullptr;
    CMOMutexLock hold(recordsLock_.get());
    std::size_t total = 0;
    std::size_t fromPeer = 0;
    std::size_t unlisted = 0;
    for (const ConnectionRecord& record : records_) {
        if (!record.active) {
            continue;
        }
        ++total;
        const auto* accepted = dynamic_cast<const CMOServerSocket*>(record.connection.get());
        if (accepted == nullptr) {
            continue;
        }
        if (accepted->GetPeerAddress() == connection.GetPeerAddress()) {
            ++fromPeer;
        }
        unlisted += accepted->IsListed() ? 0 : 1;
    }
    if (total >= maxConnections_ || fromPeer >= maxConnectionsPerPeer_) {
        return false;
    }
    // The cap on unlisted peers applies only under a policy and only to an unlisted newcomer; a
    // listed one gets in even when that cap is reached.
    return !policed || connection.IsListed() || unlisted < maxUnlisted_;
}

void CMOSocketObjectManager::ServeAgentsOnly() {
    {
        std::lock_guard<std::mutex> hold(admittedLock_);
        agentsOnly_ = true;
    }
    SetConnectionLimits(kAgentsOnlyMaxConnections, kAgentsOnlyMaxConnectionsPerPeer);
    SetFrameLimit(kAgentsOnlyFrameLimit);
}

// Admissions are counted per address: one admitted twice stays admitted after the first
// WithdrawPeer and is dropped at the second.
void CMOSocketObjectManager::AdmitPeer(const std::string& address) {
    std::lock_guard<std::mutex> hold(admittedLock_);
    ++admitted_[address];
}

void CMOSocketObjectManager::WithdrawPeer(const std::string& address) {
    std::lock_guard<std::mutex> hold(admittedLock_);
    const auto found = admitted_.find(address);
    // An address that was never admitted is ignored. An entry is erased as its count reaches 0, so
    // a stored count is at least 1 and the decrement cannot wrap.
    if (found != admitted_.end() && --found->second == 0) {
        admitted_.erase(found);
    }
}

// Lets everyone in unless only agents are served. Then the address must be admitted itself, or
// both it and some admitted address must belong to this host: if the loopback address was
// admitted, a call from the host's own network address passes too.
bool CMOSocketObjectManager::IsAdmittedPeer(const std::string& address) {
    // An agent on this host calls back from whichever of its addresses faces the listener.
    const auto ofThisHost = [this](const std::string& candidate) {
        return candidate == "127.0.0.1" || candidate == GetAddress() ||
               candidate == CMOSocket::LocalIPv4Address();
    };
    std::lock_guard<std::mutex> hold(admittedLock_);
    if (!agentsOnly_ || admitted_.count(address) != 0) {
        return true;
    }
    return ofThisHost(address) &&
           std::any_of(admitted_.begin(), admitted_.end(),
                       [&](const auto& admitted) { return ofThisHost(admitted.first); });
}

// Counts the records, including those of ended connections not yet reaped. The monitor relies on
// this: it may leave only when every thread has been joined, not merely when every client is gone.
std::size_t CMOSocketObjectManager::ActiveConnectionCount() {
    CMOMutexLock hold(recordsLock_.get());
    return records_.size();
}

// Groups the active connections by host name and client id; three connections of one client give
// one entry with a count of 3. Connections without an id are left out.
std::vector<CMOConnectedClient> CMOSocketObjectManager::ListConnectedClients() {
    std::vector<CMOConnectedClient> clients;
    CMOMutexLock hold(recordsLock_.get());
    for (ConnectionRecord& record : records_) {
        if (!record.active) {
            continue;
        }
        std::string clientId = record.connection->GetClientId();
        if (clientId.empty()) {
            continue;
        }
        std::string hostName = record.connection->GetPeerHostName();
        auto entry = std::find_if(clients.begin(), clients.end(), [&](const auto& client) {
            return client.hostName == hostName && client.clientId == clientId;
        });
        if (entry != clients.end()) {
            ++entry->connections;
        } else {
            clients.push_back({std::move(hostName), std::move(clientId), 1});
        }
    }
    return clients;
}

// ---------------------------------------------------------------------------------------------
// Requests

void CMOSocketObjectManager::DispatchRequest(CMOServerSocket&, CMOMessage& message,
                                             CMOThread* deliveryToken, CMOStatus& status) {
    // The reply begins with a success status, and the handler appends its results after it. If
    // routing fails, the reply is started over with the error status, so no partial results
    // precede or follow it.
    message.MakeReply();
    status.Clear();
    status.WriteTo(message.OutStream());
    Route(message, deliveryToken, status);
    if (status.IsError()) {
        message.MakeReply();
        status.WriteTo(message.OutStream());
    }
    if (!message.FinishLength()) {
        // Longer than any peer takes: the peer learns that from an error reply instead.
        status.SetError(std::make_unique<CMOSocketError>(MOCategory::kCommunication, 0,
                                                         "The reply is too long to be sent"));
        message.MakeReply();
        status.WriteTo(message.OutStream());
        // This reply holds only a short error status, so its length is not checked again.
        static_cast<void>(message.FinishLength());
    }
}

namespace {

// Hands the message to the local object registered under `reference`; false when there is none
// or it serves no requests.
bool HandToLocalObject(CMOObjectManager& manager, const CMOObjectReference& reference,
                       CMOMessage& message, CMOStatus& status) {
    // FindObject hands over a counted reference; adopting it keeps the object alive while it
    // handles the request and gives the count back on return. A null result fails the cast below
    // and yields false.
    CMORef<CMOObject> object = CMORef<CMOObject>::Adopt(manager.FindObject(reference));
    auto* handler = dynamic_cast<CMORequestHandler*>(object.Get());
    if (handler == nullptr) {
        return false;
    }
    handler->HandleRequest(message, status);
    return true;
}

}  // namespace

void CMOSocketObjectManager::Route(CMOMessage& message, CMOThread* deliveryToken,
                                   CMOStatus& status) {
    // Chooses the receiver by message kind first and, for the kinds not listed, by the class of
    // the endpoint. An endpoint of any other class gets a framework error.
    const CMOObjectReference& endpoint = message.GetEndpointReference();
    const CMOObjectReference& subject = message.GetSubjectReference();
    switch (message.GetKind()) {
        case MOMessageKind::AgentOpenSession:
        case MOMessageKind::AgentOpenConfigSession: {
            // The client knows the agent's class and instance but not always the name by which
            // this manager is reached.
            const CMOObjectReference agent(subject.GetClassName(), GetName(),
                                           subject.GetInstanceName());
            if (!HandToLocalObject(*this, agent, message, status)) {
                std::fputs("Agent Specified not found\n", stdout);
                std::fflush(stdout);
                status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kFramework, 0));
            }
            return;
        }
        case MOMessageKind::ManagerListClients: {
            // Who is connected is told only to those the peer policy lets ask.
            const auto policy = GetPeerPolicy();
            auto* connection = dynamic_cast<CMOServerSocket*>(message.GetOrigin());
            // The check needs the connection that asks, so it is skipped when the message did not
            // come from a server socket.
            if (policy != nullptr && policy->checkListClients && connection != nullptr) {
                policy->checkListClients(*connection, status);
                if (status.IsError()) {
                    return;
                }
            }
            const std::vector<CMOConnectedClient> clients = ListConnectedClients();
            CMOWireWriter& out = message.OutStream();
            // The count comes first, so the reader knows how many groups of host name, client id
            // and connection count follow.
            out.WriteU32(static_cast<std::uint32_t>(clients.size()));
            for (const CMOConnectedClient& client : clients) {
                out.WriteString(client.hostName);
                out.WriteString(client.clientId);
                out.WriteU32(client.connections);
            }
            return;
        }
        case MOMessageKind::UpdaterNotification:
            // The class is tested first because BeginDelivery registers the delivery: a message
            // for another class must not leave an entry that nobody ends. A receiver that is gone
            // is no error here; the client still gets a success reply.
            if (endpoint.GetClassName() == MOClassName::kUpdaterServer &&
                BeginDelivery(deliveryToken)) {
                HandToLocalObject(*this, endpoint, message, status);
                EndDelivery(deliveryToken);
            }
            return;
        default:
            break;
    }
    if (endpoint.GetClassName() == MOClassName::kAgentServer) {
        if (!HandToLocalObject(*this, endpoint, message, status)) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kFramework, 0));
        }
    } else if (endpoint.GetClassName() == MOClassName::kUpdaterServer) {
        // A receiver that is gone, or whose deliveries are off, takes the update without effect.
        if (IsDeliveryEnabled()) {
            HandToLocalObject(*this, endpoint, message, status);
        }
    } else {
        status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kFramework, 0));
    }
}

void CMOSocketObjectManager::NotifyUpdaters(std::unique_ptr<CMOMessage> message,
                                            CMOStatus& status) {
    // Offers one record to the queue of every registered updater proxy. Proxies whose queue has
    // failed are gathered on the way and unregistered at the end.
    if (status.IsError()) {
        return;
    }
    // The publisher's own count keeps the record while it offers it; the queues that take it
    // hold theirs.
    const CMORef<CMOStampedRecord> record =
        CMORef<CMOStampedRecord>::Share(new CMOStampedRecord(std::move(message)));
    // Every count taken here is given back once the locks are released, since the last one on a
    // proxy deletes it, which waits for its delivery thread.
    std::vector<CMORef<CMOObject>> proxies;
    std::vector<CMORef<CMOObject>> failed;
    std::vector<CMORef<CMOObject>> withdrawn;
    {
        CMOManagerLock hold(*this);
        proxies = AdoptEach(ListProxies());
        // The record stays locked for the whole round, so a holder of its lock cannot see a use
        // count that still lacks some of the queues.
        record->Lock();
        for (const CMORef<CMOObject>& object : proxies) {
            auto* proxy = object->GetClassName() == MOClassName::kUpdaterServer
                              ? dynamic_cast<CMOSocketUpdaterProxy*>(object.Get())
                              : nullptr;
            CMOEventQueue* queue = proxy != nullptr ? proxy->GetQueue() : nullptr;
            if (queue != nullptr && queue->IsRunning()) {
                // A use is counted only when the queue took the record; one that refused it will
                // not give a use back.
                if (CMOEventQueue::EnqueueIfPresent(queue, record.Get())) {
                    record->IncrementUses();
                }
            } else if (queue != nullptr && queue->HasFailed() && proxy->GetReference() != nullptr) {
                failed.push_back(object);
            }
        }
        record->Unlock();
        // Unregistered under the operations lock, so that no other fan-out finds them, but after
        // the record's lock, which comes after a registry's.
        for (const CMORef<CMOObject>& object : failed) {
            if (CMORef<CMOObject> registration = WithdrawProxy(*object)) {
                withdrawn.push_back(std::move(registration));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Locks, names and deliveries

void CMOSocketObjectManager::Lock() {
    // A different lock from the one on the records, so connections can come and go while a fan-out
    // holds this one.
    operationsLock_->Lock();
}

void CMOSocketObjectManager::Unlock() {
    operationsLock_->Unlock();
}

// Host name, address and port are not stored apart; each getter parses them out of the manager's
// name, which Initialize sets.
std::string CMOSocketObjectManager::GetHostName() const {
    return CMOHostAddress(GetName()).GetHostName();
}

std::string CMOSocketObjectManager::GetAddress() const {
    return CMOHostAddress(GetName()).GetAddress();
}

std::uint16_t CMOSocketObjectManager::GetPort() const {
    return CMOHostAddress(GetName()).GetPort();
}

void CMOSocketObjectManager::SleepSeconds(std::uint32_t seconds) {
    clock_.SleepFor(std::chrono::seconds(seconds));
}

bool CMOSocketObjectManager::IsDeliveryEnabled() {
    CMOMutexLock hold(recordsLock_.get());
    return deliveryEnabled_;
}

// Refuses new deliveries but leaves those under way alone; call it before WaitForDeliveries, or
// new ones may keep that wait from ending.
void CMOSocketObjectManager::DisableDelivery() {
    CMOMutexLock hold(recordsLock_.get());
    deliveryEnabled_ = false;
}

// The flag is tested and the token stored under one lock, so a delivery is either refused or
// visible to WaitForDeliveries. A true result must be paired with one EndDelivery.
bool CMOSocketObjectManager::BeginDelivery(CMOThread* token) {
    CMOMutexLock hold(recordsLock_.get());
    if (!deliveryEnabled_) {
        return false;
    }
    deliveries_.push_back(token);
    return true;
}

void CMOSocketObjectManager::EndDelivery(CMOThread* token) {
    CMOMutexLock hold(recordsLock_.get());
    // Removes a single entry, so a token stored twice needs two calls; an unknown token is
    // ignored.
    auto found = std::find(deliveries_.begin(), deliveries_.end(), token);
    if (found != deliveries_.end()) {
        deliveries_.erase(found);
    }
}

// Polls once a second and sleeps without the lock, which EndDelivery needs. It must not be called
// from within a delivery, whose own entry goes only after the handler returns.
void CMOSocketObjectManager::WaitForDeliveries() {
    for (;;) {
        {
            CMOMutexLock hold(recordsLock_.get());
            if (deliveries_.empty()) {
                return;
            }
        }
        SleepSeconds(1);
    }
}

// ---------------------------------------------------------------------------------------------
// Client-gone callbacks

bool CMOSocketObjectManager::AddClientCallback(const std::string& name, const std::string& hostName,
                                               const std::string& clientId,
                                               CMOClientGoneCallback callback,
                                               const std::uintptr_t* arguments, std::size_t count) {
    // The arguments go into an array of fixed size, so too many are refused rather than cut off. A
    // null pointer is fine with a count of 0. The values are copied, but whatever they may point
    // to stays the caller's concern.
    if (count > kMaxCallbackArguments || (count > 0 && arguments == nullptr)) {
        return false;
    }
    ClientCallback record;
    record.name = name;
    record.hostName = hostName;
    record.clientId = clientId;
    record.callback = callback;
    std::copy(arguments, arguments + count, record.arguments.begin());
    record.count = count;
    CMOMutexLock hold(recordsLock_.get());
    callbacks_.push_back(std::move(record));
    return true;
}

// Also removes the callback it finds, so it will not run when the client goes. Of several with the
// same name, one call takes the first registered.
bool CMOSocketObjectManager::FindClientCallback(const std::string& name, std::uintptr_t* arguments,
                                                std::size_t& count) {
    return TakeFirstCallback([&name](const ClientCallback& record) { return record.name == name; },
                             arguments, count);
}

bool CMOSocketObjectManager::FindClientCallback(const std::string& name,
                                                const std::string& hostName,
                                                const std::string& clientId,
                                                std::uintptr_t* arguments, std::size_t& count) {
    return TakeFirstCallback(
        [&](const ClientCallback& record) {
            return record.name == name && record.hostName == hostName &&
                   record.clientId == clientId;
        },
        arguments, count);
}

// The caller's buffer must have room for the stored arguments, up to kMaxCallbackArguments. With a
// null buffer the record is still removed and true returned, but the count stays 0.
bool CMOSocketObjectManager::TakeFirstCallback(
    const std::function<bool(const ClientCallback&)>& matches, std::uintptr_t* arguments,
    std::size_t& count) {
    count = 0;
    CMOMutexLock hold(recordsLock_.get());
    auto found = std::find_if(callbacks_.begin(), callbacks_.end(), matches);
    if (found == callbacks_.end()) {
        return false;
    }
    if (arguments != nullptr) {
        std::copy(found->arguments.begin(), found->arguments.begin() + found->count, arguments);
        count = found->count;
    }
    callbacks_.erase(found);
    return true;
}

void CMOSocketObjectManager::RunClientCallbacks(const std::string& hostName,
                                                const std::string& clientId) {
    // The callbacks are taken out under the lock and run after it is released. One that registers
    // itself again is kept for the next time, not run in this round.
    std::vector<ClientCallback> due;
    {
        CMOMutexLock hold(recordsLock_.get());
        due = TakeClientCallbacks(hostName, clientId);
    }
    RunCallbacks(due);
}

// The caller must hold the records lock. Splits the list in two, each part keeping the order of
// registration, so callbacks run in the order in which they were added.
std::vector<CMOSocketObjectManager::ClientCallback> CMOSocketObjectManager::TakeClientCallbacks(
    const std::string& hostName, const std::string& clientId) {
    std::vector<ClientCallback> taken;
    std::vector<ClientCallback> kept;
    for (ClientCallback& record : callbacks_) {
        if (record.hostName == hostName && record.clientId == clientId) {
            taken.push_back(std::move(record));
        } else {
            kept.push_back(std::move(record));
        }
    }
    callbacks_ = std::move(kept);
    return taken;
}

// To be called without the records lock. The argument pointer refers to the record itself and is
// valid only during the call; a record without a function is skipped.
void CMOSocketObjectManager::RunCallbacks(const std::vector<ClientCallback>& callbacks) {
    for (const ClientCallback& record : callbacks) {
        if (record.callback != nullptr) {
            record.callback(record.arguments.data(), record.count);
        }
    }
}
