// How a program that hosts the agent makes its server, and ends it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/AgentServiceSettings.h"

class CClientList;
class CMOAgent;
class CMOSocketObjectManager;
class CMOStatus;

// A new CMOSocketAgentServer on `manager` with these settings; null, and nothing left behind,
// when `status` holds an error afterwards.
std::unique_ptr<CMOAgent> CreateSocketAgentServer(CMOSocketObjectManager& manager,
                                                  CMOStatus& status, std::uint32_t logMode,
                                                  std::uint32_t binaryLogging,
                                                  CClientList* clientList,
                                                  const std::optional<std::string>& passwordText,
                                                  AgentServiceSettings services = {});

// Ends the life of an agent server made by the factory: it goes once no request holds it any
// more (a request in progress keeps a reference of its own).
void DisposeAgentServer(std::unique_ptr<CMOAgent> agent);
