// The board's state file as a board restarting from it takes it: parsed, made into a running
// board, brought up to its clock, and its state written back, which must load again.
#include <string>

#include "platform/board/BoardModel.h"
#include "tests/fuzz/BoardUnderTest.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > CBoard::kMaxStateBytes) {
        return 0;  // the board refuses a larger state file before parsing it
    }
    BoardModel model;
    std::string error;
    if (!ParseBoardModel(std::string(FuzzText(data, size)), model, error)) {
        return 0;
    }
    std::unique_ptr<CBoard> board = StoppedBoard(std::move(model));
    board->Tick();
    CheckStateLoads(board->Model());
    return 0;
}
