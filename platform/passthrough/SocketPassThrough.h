// The socket backend: each handle is its own connection to the board daemon's socket for the
// port ("scsi<port>.sock" in the runtime directory), so a call blocked on one handle leaves the
// others free. A handle whose connection breaks answers every later call with failure.
//
// A board that hangs cannot hang its caller: opening gives up when the board takes no
// connection within the time-out, and a call when its request cannot be sent or its reply has not
// come within the time-out. A board that has let a call time out is taken for hung: every
// connection of this backend to it is closed, so that a call blocked on another handle ends too,
// above all the event wait, which the board holds until it has something to report and which has
// no time-out of its own (it ends when the board answers, goes, or is taken for hung). Each give-up
// is logged once; a later Open connects afresh.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/passthrough/PassThrough.h"

class CSocketConnections;

class CSocketPassThrough : public CPassThroughBackend {
  public:
    // Where the backend reports a board it gives up on; none: nowhere.
    using Log = std::function<void(const std::string& line)>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::seconds(30)};

    explicit CSocketPassThrough(std::string directory,
                                std::chrono::milliseconds timeout = kDefaultTimeout, Log log = {});
    ~CSocketPassThrough() override;

    const std::string& Directory() const { return directory_; }
    std::chrono::milliseconds Timeout() const { return timeout_; }

    std::unique_ptr<CPassThroughHandle> Open(int port) override;

  private:
    std::string directory_;
    std::chrono::milliseconds timeout_;
    Log log_;
    // Shared with the handles, which may outlive the backend.
    std::shared_ptr<CSocketConnections> connections_;
};
