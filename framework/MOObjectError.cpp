#include "framework/MOObjectError.h"

CMOObjectError::CMOObjectError(uint32_t category, std::string text)
    : CMOErrorInfo(category, 0, std::move(text)) {}

bool CMOObjectError::HasDetails() const {
    return true;
}
