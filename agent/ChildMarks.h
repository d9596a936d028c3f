// Helpers that the agent's child objects (devices, virtual disks, drive groups, boards) share
// for their refreshes and built marks.
#pragma once

#include <cstdint>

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
