// The controller commands (205 to 226) that the routing hands to a controller server: the
// privilege check, the command's fields, the password token, the controller's operation in its
// command frame and the results.
//
// Object references in commands 205 and 206 are read one by one, each bounded by what is left of
// the body, and must name a valid physical device (205) or virtual disk (206) server of this very
// controller; the first that does not stops the reading with its error, and the command is not
// run. Every object read is held by a count until the command has ended.
#pragma once

class CServedController;
struct ServerCommand;

// Runs one controller command. A successful 212 registers the client's lock-release callback
// with the controller's object manager (one per client: a new one replaces the old), and 213
// takes it out again.
void HandleControllerCommand(CServedController& controller, ServerCommand& command);
