// A simulated board for the board's fuzz targets: built fresh for each input from a model, on a
// clock that stands still, without a state file, and stopped, so that an event wait fails at
// once instead of blocking the fuzzer.
#pragma once

#include <memory>

#include "platform/board/Board.h"
#include "platform/board/BoardClock.h"

// 1 June 2026, noon UTC: inside the built-in battery's life.
inline constexpr int64_t kFuzzBoardTime = 1780315200000;

inline std::unique_ptr<CBoard> StoppedBoard(BoardModel model) {
    auto board = std::make_unique<CBoard>(std::move(model), "",
                                          std::make_shared<CManualBoardClock>(kFuzzBoardTime));
    board->Stop();
    return board;
}
