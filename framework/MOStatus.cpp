#include "framework/MOStatus.h"

CMOStatus::CMOStatus(uint32_t category) : error_(std::make_unique<CMOErrorInfo>(category)) {}

void CMOStatus::SetError(std::unique_ptr<CMOErrorInfo> error) {
    error_ = std::move(error);
}

CMOErrorInfo* CMOStatus::GetError() const {
    return error_.get();
}

void CMOStatus::SetCategory(uint32_t category) {
    if (error_) {
        error_->SetCategory(category);
    }
}

uint32_t CMOStatus::GetCategory() const {
    return error_ ? error_->GetCategory() : MOCategory::kNoError;
}

bool CMOStatus::IsError() const {
    return error_ != nullptr;
}

void CMOStatus::Clear() {
    error_.reset();
}

bool CMOStatus::IsOk() const {
    return error_ == nullptr;
}
