/*
 * Builds a shutdown notice addressed to the target and passes it to the delivery object on the
 * thread that calls Run.
 */
#include "framework/MOClientNotifier.h"

#include <new>

#include "framework/MOMessage.h"
#include "framework/MOStatus.h"

CMOClientNotifier::CMOClientNotifier(CMOClientDelivery* server) : server_(server) {}

void CMOClientNotifier::SetTarget(const CMOObjectReference& target) {
    target_ = target;
}

std::uint32_t CMOClientNotifier::Run(CMOThread* thread) {
    std::unique_ptr<CMOMessage> notice(
        new (std::nothrow) CMOMessage(target_, target_, MOMessageKind::UpdaterNotification));
    if (notice == nullptr) {
        return 1;
    }
    notice->OutStream().WriteU32(kShutdownNotice);
    thread_ = thread;
    if (server_ != nullptr) {
        // The status is dropped after the call, so a failed delivery still ends in 0.
        CMOStatus status;
        server_->DeliverToClient(target_, notice, status);
    }
    return 0;
}
