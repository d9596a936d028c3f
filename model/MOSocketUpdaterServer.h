#pragma once

#include <mutex>
#include <string>

#include "framework/MOClassNames.h"
#include "framework/MOObjectHost.h"
#include "framework/MORef.h"
#include "framework/MORequestHandler.h"

class CMOMessage;
class CMOSocketAgentProxy;
class CMOSocketObjectManager;
class CMOStatus;

// The client's receiving end of an agent's callback connection. After signing on, the client
// registers one updater per agent connection; the agent then connects back to this process's
// object manager and addresses its probe, its forwarded controller updates and its notices
// (shutdown, text message) to the updater's reference, which names the manager's host, address
// and port.
//
// Reference: class "CMOSocketUpdaterServer", the local object manager's name, and the agent's
// manager name as instance. Its owner, whose reference heads the messages built from it, is the
// agent proxy.
//
// Only the agent may speak to it: a probe, update or notice that arrives on a connection from
// another address is refused with an authorization error, so that whoever can reach the
// client's port cannot forge updates or a shutdown notice.
//
// Life: registered with the object manager at construction (the registration holds its
// reference); the agent proxy detaches it and releases that reference when it signs off, and it
// is freed once no request in progress holds it.
class CMOSocketUpdaterServer : public CMOObjectHost, public CMORequestHandler {
  public:
    static constexpr auto& kClassName = MOClassName::kUpdaterServer;

    // An updater for `owner`'s connection, registered with `manager`, which must outlive it; a
    // reference that is registered already is a registration conflict (category 8). Takes a
    // reference on the owner until it is detached. Does nothing when `status` holds an error.
    CMOSocketUpdaterServer(CMOSocketObjectManager& manager, CMOSocketAgentProxy* owner,
                           CMOStatus& status);
    ~CMOSocketUpdaterServer() override;

    // The local host's name from the object manager's name, or "Unknown" without one.
    std::string GetHostName() const override;

    // UpdaterCheck is answered with the status alone; UpdaterObjectUpdate goes to the owner's
    // ApplyControllerUpdate, UpdaterNotification to its HandleAgentNotice. Any other kind is
    // left alone. The object manager has already made the reply with a clear status record.
    virtual void ProcessRequest(CMOMessage& message, CMOStatus& status);
    void HandleRequest(CMOMessage& message, CMOStatus& status) override {
        ProcessRequest(message, status);
    }

    // Stops forwarding to the owner: waits for a forward in progress, then drops the owner and
    // its reference. Requests that come later are answered without effect.
    void Detach();

  private:
    // Whether the request came from the agent: its peer address is the agent's, or both are
    // addresses of this host.
    bool FromAgent(const CMOMessage& message) const;

    CMOSocketObjectManager& manager_;
    std::string hostName_;
    std::string agentAddress_;  // the peer address of the owner's connection to the agent
    std::mutex forwardLock_;
    CMORef<CMOSocketAgentProxy> owner_;  // guarded by forwardLock_
};
