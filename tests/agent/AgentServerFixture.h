// An agent server inside the test process, on the process's socket object manager at a port the
// system chose, with objects the test registers with it (released again at the end).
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

class AgentServer : public ::testing::Test {
  protected:
    void SetUp() override {
        CMOSocketObjectManager& manager = CMOSocketObjectManager::Instance();
        CMOStatus status;
        manager.Initialize(0, status);
        manager.StartAccepting(status);
        agent_ = CreateSocketAgentServer(status, AgentLogMode::kNone, 0, nullptr, std::nullopt);
        ASSERT_NE(agent_, nullptr) << FieldsOf(status);
        server_ = dynamic_cast<CMOSocketAgentServer*>(agent_.get());
        port_ = manager.GetPort();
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
        CMOObjectReference* reference = agent_->RegisterObject(
            className, CMOSocketObjectManager::Instance().GetName(), instance, object);
        EXPECT_NE(reference, nullptr);
        object->SetReference(reference);
        registered_.emplace_back(reference->GetFullName(), object);
        return reference->GetFullName();
    }

    std::unique_ptr<CMOAgent> agent_;
    CMOSocketAgentServer* server_ = nullptr;
    std::uint16_t port_ = 0;
    std::vector<std::pair<std::string, CMOObject*>> registered_;
};
