// The socket backend: each handle is its own connection to the board daemon's socket for the
// port ("scsi<port>.sock" in the runtime directory), so a call blocked on one handle leaves the
// others free. A handle whose connection breaks answers every later call with failure.
#pragma once

#include <string>

#include "platform/passthrough/PassThrough.h"

class CSocketPassThrough : public CPassThroughBackend {
  public:
    explicit CSocketPassThrough(std::string directory) : directory_(std::move(directory)) {}

    const std::string& Directory() const { return directory_; }

    std::unique_ptr<CPassThroughHandle> Open(int port) override;

  private:
    std::string directory_;
};
