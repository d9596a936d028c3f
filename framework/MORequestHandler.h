#pragma once

class CMOMessage;
class CMOStatus;

// What a local object offers the object manager to serve the requests addressed to it: the agent
// server and the client's update receiver implement it, and the manager reaches them through it.
//
// The manager has already turned the message into its reply and written an error-free status
// record. The handler reads the request's fields from the input side and writes its result fields
// to the output side; a failure goes into the status, and the manager then restarts the reply with
// the status alone. It runs on the connection's own thread, one request of a connection at a time.
class CMORequestHandler {
  public:
    virtual ~CMORequestHandler() = default;
    virtual void HandleRequest(CMOMessage& message, CMOStatus& status) = 0;
};
