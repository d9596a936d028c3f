// Pass-through buffers as the board's driver receives them, one after another on a fresh board:
// the input is a run of (u16 little-endian length, that many bytes) buffers. The board may refuse
// any buffer but must never read or write outside it, and what it has become must load again.
#include <vector>

#include "platform/board/Board.h"
#include "platform/passthrough/MiniportBuffer.h"
#include "tests/fuzz/BoardUnderTest.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<CBoard> board = StoppedBoard(DefaultBoardModel());
    size_t at = 0;
    while (size - at >= 2) {
        const size_t length = data[at] | (size_t{data[at + 1]} << 8);
        at += 2;
        const size_t take = std::min(length, size - at);
        // A buffer of exactly its size, so that the sanitizer sees any access past it.
        std::vector<uint8_t> buffer(data + at, data + at + take);
        at += take;
        uint32_t returned = 0;
        board->Control(miniport::kIoctlScsiMiniport, buffer.data(),
                       static_cast<uint32_t>(buffer.size()), returned);
        FUZZ_CHECK(returned <= buffer.size());
    }
    CheckStateLoads(board->Model());
    return 0;
}
