// The socket backend: each handle is its own connection to the board daemon's socket for the
// port ("scsi<port>.sock" in the runtime directory), so a call blocked on one handle leaves the
// others free. A handle whose connection breaks answers every later call with failure.
//
// A board that hangs cannot hang its caller: opening gives up when the board takes no
// connection within the time-out, and a call when its request cannot be sent or its reply has not
// come within the time-out (the connection is then closed, as it is out of step). Only an event
// wait, which the board holds until it has something to report, waits for as long as it takes;
// it ends when the board answers or goes. Each give-up is logged once.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/passthrough/PassThrough.h"

class CSocketPassThrough : public CPassThroughBackend {
  public:
    // Where the backend reports a board it gives up on; none: nowhere.
    using Log = std::function<void(const std::string& line)>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::seconds(30)};

    explicit CSocketPassThrough(std::string directory,
                                std::chrono::milliseconds timeout = kDefaultTimeout, Log log = {});

    const std::string& Directory() const { return directory_; }
    std::chrono::milliseconds Timeout() const { return timeout_; }

    std::unique_ptr<CPassThroughHandle> Open(int port) override;

  private:
    std::string directory_;
    std::chrono::milliseconds timeout_;
    Log log_;
};
