// How the agent brings a board it finds up: an agent controller over the board, whose children
// the given factory makes.
#pragma once

#include <memory>

#include "agent/AgentServiceSettings.h"

class CAgentChildFactory;

// A controller factory for AgentServiceSettings; it keeps `children` for as long as it lives.
// A board that cannot be brought up gives none, with the reason in the status.
ControllerFactory AgentControllerFactory(std::shared_ptr<CAgentChildFactory> children);
