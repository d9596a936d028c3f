#pragma once

#include <cstdint>

// What the client tests and their fake agent agree on.
namespace FakeAgentProtocol {
inline constexpr char kAgentClass[] = "CMOSocketAgentServer";
inline constexpr char kControllerClass[] = "CMOSocketControllerServer";
// The agent password of a fake agent started with --password.
inline constexpr char kPassword[] = "Secret42";
inline constexpr std::uint32_t kShutdownNotice = 1;
inline constexpr std::uint32_t kTextNotice = 2;
}  // namespace FakeAgentProtocol
