#pragma once

#include <cstdint>

// The kind of a message: the framework's own kinds below, or else the id of an object command.
namespace MOMessageKind {
inline constexpr uint32_t UpdaterCheck = 0x65;
inline constexpr uint32_t AgentRegisterUpdater = 0x66;
inline constexpr uint32_t UpdaterObjectUpdate = 0x67;
inline constexpr uint32_t AgentUnregisterUpdater = 0x68;
inline constexpr uint32_t AgentOpenSession = 0x69;
inline constexpr uint32_t AgentGetControllers = 0x6a;
inline constexpr uint32_t AgentConfigureAndQuery = 0x6b;
inline constexpr uint32_t AgentGetAccessLevel = 0x6c;
inline constexpr uint32_t AgentValidatePassword = 0x6d;
inline constexpr uint32_t AgentOpenConfigSession = 0x6e;
inline constexpr uint32_t ManagerHello = 0x6f;
inline constexpr uint32_t ManagerListClients = 0x70;
inline constexpr uint32_t UpdaterNotification = 0x71;

// True for the framework's own kinds; every other kind is an object command.
constexpr bool IsFrameworkKind(uint32_t kind) {
    return kind >= UpdaterCheck && kind <= UpdaterNotification;
}

// True for the kinds whose requests end with a password token and whose successful replies
// start with the next key: password validation and every object command.
constexpr bool CarriesToken(uint32_t kind) {
    return kind == AgentValidatePassword || !IsFrameworkKind(kind);
}
}  // namespace MOMessageKind

// The direction word of a message header.
namespace MODirection {
inline constexpr uint32_t kRequest = 1;
inline constexpr uint32_t kReply = 2;
}  // namespace MODirection
