// A connection this process opens to another process's object manager, and the two client
// exchanges that run over it.
//
// The connection carries the client's half of the password exchange: the CMOClientPassword with
// the stage-1 form of the typed password and the connection's current key. ServerRequest sends
// the token with a request and takes the next key from the reply.

#ifndef TARVO_FRAMEWORK_MOCLIENTSOCKET_H_
#define TARVO_FRAMEWORK_MOCLIENTSOCKET_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/MOBlockingRunner.h"
#include "framework/MOClientPassword.h"
#include "framework/MOClientTimeouts.h"
#include "framework/MOSocket.h"

class CMOMessage;
struct sockaddr_in;

class CMOClientSocket : public CMOSocket {
  public:
    // A socket to `hostName` (resolved now; its first IPv4 address is used) at `port`, created but
    // not connected. A name that cannot be resolved is a category-5 error whose extra text is the
    // name. Does nothing when `status` holds an error.
    CMOClientSocket(const std::string& hostName, std::uint16_t port, CMOStatus& status);
    // The same for an IPv4 address given as its four bytes, most significant first.
    CMOClientSocket(const std::array<std::uint8_t, 4>& address, std::uint16_t port,
                    CMOStatus& status);
    ~CMOClientSocket() override;

    // Creates the TCP socket and learns this host's official name.
    void Create(CMOStatus& status) override;

    // Looks up the peer's host name from its address (a peer without a name fails, with the
    // dotted address as extra text), then connects within the connect time-out. The socket
    // counts as connected after the attempt, also when it failed; Close or destruction releases
    // it.
    void Connect(CMOStatus& status) override;

    // The bounds of every later connect and exchange (defaults: CMOClientTimeouts). A wait that
    // runs out fails as a communication error (category 5, code 0) whose text names the host and
    // what it did not answer; one that the stop request ends fails the same way. Set before the
    // connection is used, from the thread that uses it.
    void SetTimeouts(CMOClientTimeouts timeouts);
    const CMOClientTimeouts& GetTimeouts() const { return timeouts_; }

    // Sends the framed request and waits for the framed reply, both under the socket's lock. On
    // success `message` becomes the reply (the request is deleted), the reply's status record is
    // read into `status` and the reply's body length is answered; the caller checks the status
    // before reading any field. On failure -1 with a category-5 error, and `message` is still the
    // request; a peer that closes before the whole reply arrived is code 0, "No data received,
    // this could be due to socket being closed or some other error". After a failure in the middle
    // of an exchange the connection is shut down, since its stream can no longer be framed.
    // Does nothing but answer -1 when `status` already holds an error.
    //
    // The whole exchange, send and reply, runs within the time-out that `wait` names; `what`
    // names the request in a time-out's text ("the hello").
    std::int64_t SendReceive(std::unique_ptr<CMOMessage>& message, CMOStatus& status,
                             MOClientWait wait = MOClientWait::kReply,
                             const char* what = "the request");

    // SendReceive for a request that carries the password token: the token of the client password
    // and the current key is appended to the request's fields. After the reply, the next key
    // replaces the current one: the reply's first field after a successful status, or the status's
    // key word after an error (which is then reset to 0; a key word of 0 keeps the current key).
    // It runs within the reply time-out.
    std::int64_t ServerRequest(std::unique_ptr<CMOMessage>& message, CMOStatus& status);

    // Connect, SendReceive and ServerRequest wait on the peer through `runner` (null: in place).
    // Set before the socket is used.
    void SetBlockingRunner(std::shared_ptr<CMOBlockingRunner> runner) {
        runner_ = std::move(runner);
    }

    CMOClientPassword& GetClientPassword() { return password_; }
    // The dotted IPv4 address of the peer.
    const std::string& GetPeerAddress() const { return peerAddress_; }

  private:
    // Both exchanges after the token: send, receive, replace the request, read the status.
    // The caller holds the lock.
    std::int64_t Exchange(std::unique_ptr<CMOMessage>& message, const char* allocationText,
                          MOClientWait wait, const char* what, CMOStatus& status);
    // Connects within the connect time-out; the errno of the outcome (ETIMEDOUT when the time
    // ran out, EINTR when the stop request ended the wait).
    int ConnectWithin(const sockaddr_in& address);
    // Replaces a time-out or a stop in `status` by the text that names the host and `what`.
    void NameTheWait(const char* what, std::chrono::milliseconds timeout, CMOStatus& status) const;
    CMOClock& Clock() const;

    std::string peerAddress_;
    // The peer as the caller named it (a host name or the dotted address), for error texts.
    std::string hostText_;
    CMOClientTimeouts timeouts_;
    CMOClientPassword password_;
    std::shared_ptr<CMOBlockingRunner> runner_;
};

#endif  // TARVO_FRAMEWORK_MOCLIENTSOCKET_H_
