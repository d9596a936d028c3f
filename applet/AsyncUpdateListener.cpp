/*
 * Turns a blocking wait on the controller into messages for the frame. The stop request is checked
 * before each wait, and each wait that succeeds posts one message; a failed wait ends the loop
 * without posting.
 */
#include "applet/AsyncUpdateListener.h"

#include "applet/gui/Ids.h"
#include "applet/gui/PostedMessage.h"
#include "framework/MOStatus.h"

CAsyncUpdateListener::CAsyncUpdateListener(CMOController* controller, QObject* frame)
    : m_controller(CMORef<CMOController>::Share(controller)), m_frame(frame) {
    SetStopRequested(false);
    // Runs in the constructor, thus before the thread can enter Run and wait.
    CMOStatus status;
    m_controller->AbortAsyncUpdates(status, 1);
}

std::uint32_t CAsyncUpdateListener::Run(CMOThread*) {
    for (;;) {
        CMOStatus status;
        if (IsStopRequested()) {
            m_controller->AbortAsyncUpdates(status, 0);
            return 1;
        }
        m_controller->AsyncUpdates(status);
        if (status.IsError()) {
            return 0;
        }
        if (m_frame != nullptr) {
            gui::PostMessageTo(m_frame, gui::WM_USER_ASYNC_UPDATE);
        }
    }
}

void CAsyncUpdateListener::Abort() {
    CMOStatus status;
    m_controller->AbortAsyncUpdates(status, 0);
}
