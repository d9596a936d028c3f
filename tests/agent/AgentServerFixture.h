// An agent server inside the test process, on a socket object manager of its own at a port the
// system chose, with objects the test registers with it (released again at the end). Its waits go
// through a `Clock` of the fixture's own; AgentServer's pass at once.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/AgentServerFactory.h"
#include "agent/MOSocketAgentServer.h"
#include "framework/MOObjectReference.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/InProcessAgent.h"
#include "tests/support/TestClock.h"

template <typename Clock>
class AgentServerOn : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartInProcessAgent(manager_, agent_, port_, services_));
        server_ = dynamic_cast<CMOSocketAgentServer*>(agent_.get());
    }
    void TearDown() override {
        for (auto& [reference, object] : registered_) {
            agent_->UnregisterObject(CMOObjectReference(reference));
            object->Release();
        }
        DisposeAgentServer(std::move(agent_));
    }

    // Registers `object` with the agent under (class, instance) and answers its reference.
    std::string Register(CMOObject* object, const std::string& className,
                         const std::string& instance) {
        CMOObjectReference* reference =
            agent_->RegisterObject(className, manager_.GetName(), instance, object);
        EXPECT_NE(reference, nullptr);
        object->SetReference(reference);
        registered_.emplace_back(reference->GetFullName(), object);
        return reference->GetFullName();
    }

    // What the agent is handed; a fixture may change it before SetUp.
    AgentServiceSettings services_;
    Clock clock_;
    CMOSocketObjectManager manager_{clock_};
    std::unique_ptr<CMOAgent> agent_;
    CMOSocketAgentServer* server_ = nullptr;
    std::uint16_t port_ = 0;
    std::vector<std::pair<std::string, CMOObject*>> registered_;
};

using AgentServer = AgentServerOn<TestClock>;
