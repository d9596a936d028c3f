// The agent's notices to its clients: the shutdown notice and the configuration utility's text
// messages, each an UpdaterNotification addressed to a registered client's update receiver. They
// do not use the clients' update queues: every notice goes over a short connection of its own.
//
// A notice is only ever sent to the address from which the client registered its receiver (the
// proxy's own connection), with the port the client named, so that a registration cannot point
// the agent at a third host. Every exchange has a time-out, and a shutdown can end one that is
// still waiting: a client that accepts and never answers holds up neither a broadcast nor a
// shutdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/AgentServiceSettings.h"
#include "framework/MOClientNotifier.h"
#include "framework/MOObjectReference.h"
#include "framework/MOSocketUpdaterProxy.h"

class CMOMessage;
class CMOSocketObjectManager;
class CMOStatus;

class CClientNotices : public CMOClientDelivery {
  public:
    // The notice type of a text message (the shutdown notice is CMOClientNotifier's).
    static constexpr std::uint32_t kTextMessage = 2;

    // Pauses between the checks of a client's shutdown notice, and how many checks it gets.
    static constexpr std::uint32_t kShutdownChecks = 10;
    // Longer than the shutdown's checks, so that the shutdown is what gives up on a silent client.
    static constexpr std::chrono::milliseconds kDefaultExchangeTimeout =
        ClientExchangeSettings::kDefault;

    using LogFunction = std::function<void(const std::string& line)>;
    using SleepFunction = std::function<void(std::uint32_t seconds)>;

    // Notices for the clients registered with `manager` (not owned; it outlives this object).
    // `log` takes the agent's log lines, `sleep` is the pause between a shutdown notice's checks.
    CClientNotices(CMOSocketObjectManager& manager, LogFunction log, SleepFunction sleep,
                   std::chrono::milliseconds exchangeTimeout = kDefaultExchangeTimeout);
    ~CClientNotices() override;

    // Copies of the references of every registered client update receiver's proxy, taken under
    // the manager's lock; none when `status` holds an error.
    std::vector<CMOObjectReference> GetClientRecords(CMOStatus& status);

    // Sends `message` to the client whose receiver is `target`: connects to the address the
    // client registered from, says hello (with an empty client id), exchanges the message and
    // closes. A client that is not registered, or a socket that cannot be made, is category 4
    // "Failed to make connection to the target client, unable to deliver Agent Server Trap";
    // connection and exchange errors are kept as they are. Does nothing when `status` holds an
    // error.
    void DeliverToClient(const CMOObjectReference& target, std::unique_ptr<CMOMessage>& message,
                         CMOStatus& status) override;

    // The shutdown notice, to every registered client at once, each on a notifier thread of its
    // own, so that it takes no longer than kShutdownChecks pauses however many clients there
    // are. Each client whose notice has not been answered by then is logged ("<manager name>
    // client is not responding. Aborting all connections."), the manager is told not to wait for
    // its connections, and the exchanges still waiting are ended. A client whose thread cannot
    // be made is left out and gives category 6 "Failed to create thread to monitor and maintain
    // connection threads" once the others are done. Nothing happens without clients or when
    // `status` holds an error.
    void DeliverToClients(CMOStatus& status);

    // A text message (notice type 2) to every registered client; a client that cannot be reached
    // is skipped. Always succeeds unless `status` already holds an error.
    void BroadcastClientMessage(const std::string& text, CMOStatus& status);

    // Ends every exchange in flight; each reports a communication error.
    void InterruptDeliveries();

  private:
    // The dotted address the client registered its receiver from; empty when it is not
    // registered.
    std::string ClientAddressOf(const CMOObjectReference& target);

    CMOSocketObjectManager& manager_;
    const LogFunction log_;
    const SleepFunction sleep_;
    const std::chrono::milliseconds exchangeTimeout_;
    std::mutex inFlightLock_;
    std::vector<CMOUpdaterConnection*> inFlight_;  // guarded by inFlightLock_
};
