#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "framework/MOThread.h"

// The system implementation of CMOThread over std::thread. The system thread is detached: its
// end is seen through a run record that the thread and the object share, so the object may be
// deleted while the body still runs.
class CWin32Thread final : public CMOThread {
  public:
    explicit CWin32Thread(CMORunnable* runnable);
    ~CWin32Thread() override;

    int Start() override;
    bool Stop() override;
    bool Suspend() override;
    bool Resume() override;
    bool Wait() override;
    bool HasTerminated() const override;

    static CMOThread* WaitAny(std::span<CMOThread* const> threads);
    static bool WaitAll(std::span<CMOThread* const> threads);

  private:
    struct Run;

    static void ThreadEntry(std::shared_ptr<Run> run, CMORunnable* runnable, CMOThread* thread);
    // The latest runs of a list the waits accept; false when the list is refused (empty, too
    // long, a null entry, a foreign or never-started thread). Called under the run lock.
    static bool CollectRunsLocked(std::span<CMOThread* const> threads,
                                  std::vector<std::shared_ptr<Run>>& runs);

    CMORunnable* const runnable_;
    std::shared_ptr<Run> run_;  // the latest run; null until started. Guarded by the run lock.
};
