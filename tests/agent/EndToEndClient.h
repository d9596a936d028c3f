// The applet's side of an end-to-end test: one client of the agent program with an object
// manager of its own, and a wait on conditions with a deadline a loaded machine still meets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/LogDrive.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketAgentProxy.h"
#include "model/PhyDevice.h"
#include "tests/agent/AgentTestClient.h"

// Waits until `done` holds, looking every 50 ms; false after a deadline that a loaded machine
// still meets.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One applet-side client: an object manager of its own, the connector and the signed-on agent
// proxy with its update receiver.
class Client {
  public:
    Client(std::uint16_t agentPort, const std::string& identity) {
        CMOStatus status;
        manager_.Initialize(0, status, "127.0.0.1");
        manager_.StartAccepting(status);
        connector_ = std::make_unique<CMOAgentConnector>(manager_);
        agent_ = connector_->ConnectAgent("127.0.0.1", identity, agentPort, status, true, nullptr,
                                          CMOSocketAgentProxy::kAppletSession);
        EXPECT_NE(agent_, nullptr) << FieldsOf(status);
    }
    ~Client() { SignOff(); }

    // Ends the session and every connection to the agent.
    void SignOff() {
        agent_.reset();
        CMOStatus status;
        manager_.StopServer(status);
    }

    CMOController& Controller() { return *agent_->GetControllerList().at(0); }
    CMOSocketAgentProxy& Agent() { return *agent_; }

    // The controller's virtual disks' states, in its order. Read in one access bracket: an
    // update on the receiver's thread replaces the list and frees the disks it drops.
    std::vector<std::uint32_t> DiskStates() {
        CMOStatus status;
        std::vector<std::uint32_t> states;
        // The controller is looked up before the bracket: the lookup takes the agent proxy's
        // lock, which comes before any controller's.
        CMOController& controller = Controller();
        const ControllerAccess access(&controller);
        for (CMOLogDrive* disk : controller.GetVirtualDisks(status)) {
            states.push_back(disk->GetState(status));
        }
        return states;
    }

    CMOPhyDevice* Device(std::uint8_t channel, std::uint8_t target) {
        CMOStatus status;
        return Controller().FindPhysicalDevice(channel, target, 0, status);
    }

  private:
    CMOSocketObjectManager manager_;
    std::unique_ptr<CMOAgentConnector> connector_;
    std::unique_ptr<CMOSocketAgentProxy> agent_;
};
