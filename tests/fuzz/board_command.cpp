// The board's control commands, one a line, as its control socket takes them, on a fresh board.
// Every command is answered with "ok" or "error: ..." on its first line, and what the board has
// become must load again.
#include <string>

#include "platform/board/BoardControl.h"
#include "tests/fuzz/BoardUnderTest.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<CBoard> board = StoppedBoard(DefaultBoardModel());
    const std::string_view text = FuzzText(data, size);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string reply =
            ExecuteBoardCommand(*board, std::string(text.substr(at, end - at)));
        FUZZ_CHECK(reply.rfind("ok\n", 0) == 0 || reply.rfind("error: ", 0) == 0);
        at = end + 1;
    }
    CheckStateLoads(board->Model());
    return 0;
}
