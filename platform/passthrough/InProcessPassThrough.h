// The in-process backend: ports are targets linked into the caller (the simulated board in
// tests). A handle calls its target directly on the caller's thread; nothing is locked across a
// call, so a call blocked in the target holds up no other handle.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/passthrough/PassThrough.h"
#include "platform/passthrough/PassThroughTarget.h"

class CInProcessPassThrough : public CPassThroughBackend {
  public:
    // Puts `target` behind port `port`, replacing what was there. Open handles keep the target
    // they were opened on.
    void Attach(int port, std::shared_ptr<CPassThroughTarget> target);
    void Detach(int port);

    std::unique_ptr<CPassThroughHandle> Open(int port) override;

  private:
    std::mutex mutex_;
    std::map<int, std::shared_ptr<CPassThroughTarget>> targets_;
};
