// A simulated board for the board's fuzz targets: built fresh for each input from a model, on a
// clock that stands still, without a state file, and stopped, so that an event wait fails at
// once instead of blocking the fuzzer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/board/Board.h"
#include "platform/board/BoardClock.h"
#include "platform/board/BoardModel.h"

// 1 June 2026, noon UTC: inside the built-in battery's life.
inline constexpr int64_t kFuzzBoardTime = 1780315200000;

inline std::unique_ptr<CBoard> StoppedBoard(BoardModel model) {
    auto board = std::make_unique<CBoard>(std::move(model), "",
                                          std::make_shared<CManualBoardClock>(kFuzzBoardTime));
    board->Stop();
    return board;
}

// What a board has become must load again as its state file, or the board could not restart.
inline void CheckStateLoads(const BoardModel& model) {
    const std::string saved = FormatBoardModel(model);
    BoardModel again;
    std::string error;
    if (!ParseBoardModel(saved, again, error)) {
        std::fprintf(stderr, "the saved state does not load: %s\n%s", error.c_str(), saved.c_str());
        std::abort();
    }
}
