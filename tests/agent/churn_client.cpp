// churn_client PORT IDENTITY: an applet-side client as its own process, for tests that kill it in
// the middle of a request. It signs on to the agent on this host's PORT as IDENTITY, takes the
// configuration lock, says "ready" on its standard output and then changes the configuration
// until it is killed. Exit code 1 when it could not sign on or take the lock, 2 on bad arguments.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketAgentProxy.h"
#include "tests/agent/ConfigurationChurn.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: churn_client PORT IDENTITY\n";
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::stoul(argv[1]));
    CMOStatus status;
    CMOSocketObjectManager manager;
    manager.Initialize(0, status, "127.0.0.1");
    manager.StartAccepting(status);
    CMOAgentConnector connector(manager);
    std::unique_ptr<CMOSocketAgentProxy> agent = connector.ConnectAgent(
        "127.0.0.1", argv[2], port, status, true, nullptr, CMOSocketAgentProxy::kAppletSession);
    if (agent == nullptr || status.IsError() || agent->GetControllerList().empty()) {
        std::cerr << "churn_client: cannot sign on\n";
        return 1;
    }
    CMOController& controller = *agent->GetControllerList().at(0);
    if (controller.LockConfiguration(status) != 1) {
        std::cerr << "churn_client: cannot take the configuration lock\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    for (;;) {
        churn::ChurnOnce(controller);
    }
}
