#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/MOObjectReference.h"
#include "framework/MORunnable.h"

class CMOMessage;
class CMOStatus;
class CMOThread;

// What the agent server offers its notifier: one notice delivered to one client, over a
// connection of its own to the client that owns the referenced update receiver. `message` is the
// request; after a successful exchange it holds the reply.
class CMOClientDelivery {
  public:
    virtual ~CMOClientDelivery() = default;
    virtual void DeliverToClient(const CMOObjectReference& target,
                                 std::unique_ptr<CMOMessage>& message, CMOStatus& status) = 0;
};

// Tells one client, on a thread of its own, that the agent is shutting down: an
// UpdaterNotification addressed to the client's update receiver with notice type 1. The agent
// runs it per client so that it can give up on one that does not answer.
class CMOClientNotifier : public CMORunnable {
  public:
    static constexpr std::uint32_t kShutdownNotice = 1;

    // `server` delivers the notice; not owned, and it outlives every run.
    explicit CMOClientNotifier(CMOClientDelivery* server);

    // The reference of the update receiver to notify next. Set it only while no run is under way.
    void SetTarget(const CMOObjectReference& target);
    const CMOObjectReference& GetTarget() const { return target_; }

    // Sends the notice; 0 once it was handed over (whatever the client answered), 1 when the
    // message could not be made.
    std::uint32_t Run(CMOThread* thread) override;

    CMOThread* GetThread() const { return thread_.load(); }

  private:
    CMOClientDelivery* const server_;
    CMOObjectReference target_;
    std::atomic<CMOThread*> thread_{nullptr};
};
