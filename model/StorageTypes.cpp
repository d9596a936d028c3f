/*
 * Builds a managed-object error around a copy of the text and hands its ownership to the status.
 */
#include "model/StorageTypes.h"

#include <memory>

#include "framework/MOObjectError.h"
#include "framework/MOStatus.h"

void SetObjectError(CMOStatus& status, std::string_view text) {
    status.SetError(
        std::make_unique<CMOObjectError>(MOCategory::kManagedObject, std::string(text)));
}
