#pragma once

#include <cstdint>

// What the object manager's tests and their peer process agree on.
namespace ManagerPeer {
inline constexpr char kAgentClass[] = "CMOSocketAgentServer";
inline constexpr char kAgentInstance[] = "CMOSocketAgentServer";
inline constexpr std::uint32_t kEcho = 0x1001;
inline constexpr std::uint32_t kWatchMe = 0x1002;
inline constexpr std::uint32_t kCallbackRuns = 0x1003;
inline constexpr std::uint32_t kFail = 0x1004;
}  // namespace ManagerPeer
