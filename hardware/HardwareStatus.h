// How the hardware object reports a failure: a category-4 error with code 0 and a fixed text.
#pragma once

#include <memory>
#include <string>

#include "framework/MOErrorInfo.h"
#include "framework/MOObjectError.h"
#include "framework/MOStatus.h"

namespace hw {

inline void Fail(CMOStatus& status, const std::string& text) {
    status.SetError(std::make_unique<CMOObjectError>(MOCategory::kManagedObject, text));
}

// The text of the error `status` holds, "" without one.
inline std::string ErrorText(const CMOStatus& status) {
    return status.GetError() != nullptr ? status.GetError()->GetMessage() : "";
}

}  // namespace hw
