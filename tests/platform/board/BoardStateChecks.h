// What a test asks of a board's state file after a kill: that it loads, and that every array it
// holds is whole (its members exist, fit its type and are used by it alone).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/board/Board.h"
#include "platform/board/BoardModel.h"
#include "platform/board/StateFile.h"

// Reads and parses the state file at `path`; false with the reason in `error`.
inline bool LoadBoardState(const std::string& path, BoardModel& model, std::string& error) {
    std::string text;
    bool exists = false;
    if (!ReadTextFile(path, CBoard::kMaxStateBytes, text, exists, error)) {
        return false;
    }
    if (!exists) {
        error = path + " does not exist";
        return false;
    }
    return ParseBoardModel(text, model, error);
}

// The first array of `model` that is not whole, described; empty when every one is.
inline std::string FirstBrokenArray(const BoardModel& model) {
    for (const BoardArray& a : model.pages.arrays) {
        const std::size_t n = a.members.size();
        const bool fits = (a.type == 0 && n >= 1) || (a.type == 1 && n == 2) ||
                          (a.type == 5 && n >= 3) || (a.type >= 0xFE && n == 1);
        if (!fits) {
            return "array " + std::to_string(a.tid) + " of type " + std::to_string(a.type) +
                   " has " + std::to_string(n) + " members";
        }
        for (const BoardArrayMember& m : a.members) {
            if (const BoardArray* inner = model.pages.FindArray(m.tid)) {
                if (inner->userTid != a.tid) {
                    return "member array " + std::to_string(m.tid) + " of array " +
                           std::to_string(a.tid) + " is used by " + std::to_string(inner->userTid);
                }
            } else if (std::none_of(model.devices.begin(), model.devices.end(),
                                    [&](const BoardDevice& d) { return d.wrapperTid == m.tid; })) {
                return "member " + std::to_string(m.tid) + " of array " + std::to_string(a.tid) +
                       " does not exist";
            }
        }
    }
    return "";
}

// The arrays the host sees as virtual disks: RAID 0, 1 and 5 arrays that the host uses.
inline std::size_t HostVirtualDiskCount(const BoardModel& model) {
    return static_cast<std::size_t>(
        std::count_if(model.pages.arrays.begin(), model.pages.arrays.end(),
                      [](const BoardArray& a) { return a.userTid == 1 && a.type <= 5; }));
}
