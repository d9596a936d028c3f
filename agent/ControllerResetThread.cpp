#include "agent/ControllerResetThread.h"

CControllerResetThread::CControllerResetThread(bool& ok) {
    ok = false;
}

std::uint32_t CControllerResetThread::AddTimer(std::uint32_t, CPassThroughHandle*,
                                               const std::string&) {
    return 0;
}

std::uint32_t CControllerResetThread::CancelTimer(std::uint32_t) {
    return 0;
}

void CControllerResetThread::RequestStop() {
    SetStopRequested(true);
}

std::uint32_t CControllerResetThread::Run(CMOThread*) {
    return 0;
}
