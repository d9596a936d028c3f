// Helpers that the agent's child objects (devices, virtual disks, drive groups, boards) share
// for their refreshes, built marks and commands.
#pragma once

#include <cstdint>

#include "framework/MOObject.h"
#include "framework/MOStatus.h"
#include "model/StorageTypes.h"

// Stores `value` into `field`; answers whether it differed.
template <class T>
bool StoreIfChanged(T& field, T value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

// The mark as the u32 the controller reads (1 or 0), cleared.
inline uint32_t TakeMark(bool& mark) {
    const bool was = mark;
    mark = false;
    return was ? 1 : 0;
}

// Whether a command must not run: the status already holds an error, or the object has left its
// controller (then "no longer valid" is reported), so that a command reaching it through a held
// reference never acts on whatever now answers at its address.
inline bool Unusable(CMOObject& object, CMOStatus& status) {
    if (status.IsError()) {
        return true;
    }
    if (!object.IsValid()) {
        SetObjectError(status, kObjectGoneText);
        return true;
    }
    return false;
}
