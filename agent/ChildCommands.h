// The commands of a controller's physical devices (300 to 303) and virtual disks (400 to 417), as
// their server objects run them: the privilege check against the object's own privileges and its
// controller's rules, the command's fields, the password token, the operation in its command
// frame on the object's controller, and the results.
//
// A command for an object that a refresh found gone since the routing found it is not acted on:
// under the controller's lock the object must still be valid.
#pragma once

class CMOLogDrive;
class CMOPhyDevice;
struct ServerCommand;

void HandlePhyDeviceCommand(CMOPhyDevice& device, ServerCommand& command);
void HandleLogDriveCommand(CMOLogDrive& disk, ServerCommand& command);
