#pragma once

// The text of a status's error, for test assertions and their failure messages.

#include <string>

#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"

// The text of the status's error, empty without one.
inline std::string ErrorText(const CMOStatus& status) {
    return status.GetError() != nullptr ? status.GetError()->GetMessage() : std::string();
}
