// The body of the thread that waits for the agent's changes to one controller: it blocks in the
// controller's AsyncUpdates and posts the change notice (WM_USER+2) to the main frame for every
// change, until it is stopped or the wait fails (an abort, a lost agent).
//
// Stopping follows one order: the thread's Stop (the stop request), then Abort (which wakes a
// blocked AsyncUpdates), then the thread's Wait. The frame must outlive the listener; the
// controller is held by a counted reference while the listener exists.
#pragma once

#include <QObject>
#include <QPointer>

#include "framework/MORef.h"
#include "framework/MORunnable.h"
#include "model/Controller.h"

class CAsyncUpdateListener : public CMORunnable {
  public:
    // Clears an abort left by an earlier listener of the controller, so that this one can wait.
    CAsyncUpdateListener(CMOController* controller, QObject* frame);

    // 1 when stopped, 0 when the wait failed.
    std::uint32_t Run(CMOThread* thread) override;
    // Releases a waiting AsyncUpdates; safe from any thread.
    void Abort();

  private:
    CMORef<CMOController> m_controller;
    // Set once at construction and only read by the thread.
    QObject* m_frame;
};
