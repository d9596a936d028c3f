/*
 * Wraps the making of agent controllers in a callable that shares ownership of the child factory.
 * Each call accepts only an agent that is a CMOAgentImpl, builds the controller under a
 * unique_ptr, and passes ownership to the caller through the raw pointer once the status shows no
 * error.
 */
#include "agent/AgentControllerFactory.h"

#include "agent/AgentChildFactory.h"
#include "agent/AgentController.h"
#include "agent/MOAgentImpl.h"
#include "framework/MOStatus.h"

ControllerFactory AgentControllerFactory(std::shared_ptr<CAgentChildFactory> children) {
    return [children = std::move(children)](const std::string& devicePath, CMOAgent& agent,
                                            CMOStatus& status) -> CMOController* {
        auto* owner = dynamic_cast<CMOAgentImpl*>(&agent);
        if (owner == nullptr || children == nullptr || status.IsError()) {
            return nullptr;
        }
        auto controller =
            std::make_unique<CMOAgentController>(devicePath, owner, *children, status);
        if (status.IsError()) {
            // Never listed: a controller that could not be brought up goes here.
            return nullptr;
        }
        return controller.release();
    };
}
