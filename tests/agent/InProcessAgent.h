// The agent server inside the test process, on an object manager of the test's own with a port
// the system chose.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "agent/AgentServerFactory.h"
#include "agent/MOAgentImpl.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "tests/agent/AgentTestClient.h"

// Starts the manager and makes the agent on it, with `services`; the agent's port goes to `port`.
inline void StartInProcessAgent(CMOSocketObjectManager& manager, std::unique_ptr<CMOAgent>& agent,
                                std::uint16_t& port, AgentServiceSettings services = {}) {
    CMOStatus status;
    manager.Initialize(0, status);
    manager.StartAccepting(status);
    agent = CreateSocketAgentServer(manager, status, AgentLogMode::kNone, 0, nullptr, std::nullopt,
                                    std::move(services));
    ASSERT_NE(agent, nullptr) << FieldsOf(status);
    port = manager.GetPort();
}
