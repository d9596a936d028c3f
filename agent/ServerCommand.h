// The steps that every object command of the controller, physical device and virtual disk
// servers shares: the client's right to the method, the password token, the command frame (the
// controller's lock, a time-out, the requester identity, the controller update) and the next key
// of a failed reply.
//
// A request's body holds the command's fields, then the seven-word password token. The reply
// body holds the next key, then the results; a failed reply holds the status alone, with the next
// key in the status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "model/CommandCatalogue.h"
#include "model/MethodPrivilege.h"

class CMOController;
class CMOMessage;
class CMOServerSocket;
class CMOStatus;
class CMOWireReader;
class CMOWireWriter;
class CServedController;

// One object command as the routing hands it to a server object. The message is already its
// reply (an error-free status record written); failures go into `status`.
struct ServerCommand {
    CMOMessage& message;
    const std::string& peerHostName;
    std::uint32_t accessLevel;
    CMOServerSocket& connection;
    CMOStatus& status;

    std::uint32_t Id() const;
    CMOWireReader& In();
    CMOWireWriter& Out();
    // The connection's client identity (the user part of the requester).
    std::string ClientId() const;
};

// The texts of the privilege refusals (category 7, codes 9, 10 and 11).
inline constexpr char kAccessLevelText[] =
    "The client does not have the right access level to execute the specified command";
inline constexpr char kChangesDisabledText[] =
    "The client attempted a configuration change on a controller where configurations changes "
    "are disabled";
inline constexpr char kCannotExecuteText[] = "The client cannot execute this method";

// The privilege check: a command listed in the object's privileges (`listed`) runs only when its
// privilege allows the connection's access level under the controller's rules, else the refusal
// goes into the status and false is answered (nothing of the body is read). `passwordWanted`
// says whether the token must then carry the agent's password: listed with the password flag,
// and the agent has one. A command that is not listed is allowed without a password.
bool CheckCommandRight(const PrivilegeLookup& listed, CMOController& controller,
                       ServerCommand& command, bool& passwordWanted);

// The token step after the command's fields: reads the token, checks the password when wanted
// and writes the next key as the reply's first field. False when the command must not run.
bool ReadCommandToken(ServerCommand& command, bool passwordWanted);

// A request body that ended early or broke the encoding: the communication error of a malformed
// message. Answers false, for use in a return.
bool RefuseMalformed(ServerCommand& command);

// Runs `operation` in the command frame (a row's frame, model/CommandCatalogue.h): under the
// controller's lock and the time-out, with the requester identified when the frame asks for it;
// then, when the status holds no error, `results` writes the results; then the controller update
// runs when the frame asks for it, whatever the operation answered (its own errors are dropped).
// `stillValid` is asked under the lock before the operation: an object that a refresh found gone
// since the command was routed is not acted on, and its text goes into the status.
void RunCommandFrame(CServedController& controller, ServerCommand& command,
                     const CommandFrameSpec& frame, const std::function<bool()>& stillValid,
                     const std::function<void()>& operation, const std::function<void()>& results);

// The end of every handler: a failed reply carries the next key in its status.
void FinishCommand(ServerCommand& command);
