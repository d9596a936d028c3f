/*
 * Turns a failed pool setup into a null pool, and lends request and reply frames from the pool in
 * pairs for the length of a scope.
 */
#include "hardware/I2OInterface.h"

#include <new>

CI2OInterface::CI2OInterface() {
    uint32_t made = 0;
    pool_.reset(new (std::nothrow) CI2OFramePool(kFrameCount, made));
    if (pool_ && made == 0) {
        pool_.reset();
    }
}

CI2OFramePair::CI2OFramePair(CI2OInterface& i2o) : pool_(i2o.GetFramePool()) {
    if (pool_ == nullptr) {
        return;
    }
    request_ = pool_->GetFrame();
    // Without a request the reply is not tried. A lone request still goes back in the destructor,
    // where the null reply is ignored.
    if (request_ != nullptr) {
        reply_ = pool_->GetFrame();
    }
}

CI2OFramePair::~CI2OFramePair() {
    if (pool_ != nullptr) {
        pool_->ReleaseFrame(request_);
        pool_->ReleaseFrame(reply_);
    }
}
