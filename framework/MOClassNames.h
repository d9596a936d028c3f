// The class names that travel inside object references. Each side addresses the other's objects
// by them, so they are part of the protocol: every layer spells them from here.
#pragma once

#include <string_view>

namespace MOClassName {
inline constexpr char kAgentServer[] = "CMOSocketAgentServer";
inline constexpr char kUpdaterServer[] = "CMOSocketUpdaterServer";
inline constexpr char kControllerServer[] = "CMOSocketControllerServer";
inline constexpr char kControllerBoardServer[] = "CMOSocketControllerBoardServer";
inline constexpr char kLogDriveServer[] = "CMOSocketLogDriveServer";
inline constexpr char kPhyDeviceServer[] = "CMOSocketPhyDeviceServer";
inline constexpr char kDriveGroupServer[] = "CMOSocketDriveGroupServer";
// Class and instance of the reference a device in no drive group carries.
inline constexpr char kDummy[] = "CMODummy";
// That reference's full text: class, an empty manager name, instance.
inline constexpr std::string_view kNoDriveGroupReference = "CMODummy\\\\CMODummy";
}  // namespace MOClassName
