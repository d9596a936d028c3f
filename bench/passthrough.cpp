// One INQUIRY round trip through the pass-through: to the board linked in, and to the board
// served on a Unix-domain socket (the path the agent takes to tarvo-board).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "hardware/I2OInterface.h"
#include "hardware/ScsiCommands.h"
#include "platform/board/Board.h"
#include "platform/board/BoardServer.h"
#include "platform/passthrough/InProcessPassThrough.h"
#include "platform/passthrough/SocketPassThrough.h"

namespace {

// Both benchmarks put a default-model board behind a pass-through backend, open handle 0 and give
// it to one shared loop, so their timings differ by the backend alone. Setup before the loop,
// including the start of the socket server, is not timed. The loop only borrows the handle, so the
// caller has to keep it alive until the loop returns.
constexpr uint16_t kFirstDisk = 0x20;

void RunInquiries(benchmark::State& state, CPassThroughHandle* handle) {
    CI2OInterface i2o;
    const CBareBoard board(handle, i2o);
    // Byte 4 is INQUIRY's allocation length; its 36 matches the size of the data buffer, so the
    // two have to change together.
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t data[36];
    for (auto _ : state) {
        uint8_t status = 0;
        uint32_t adapter = 0;
        uint32_t transferred = 0;
        I2OResult rc =
            ScsiCommandWithSense(board.Context(), cdb, sizeof cdb, kScsiDataIn, data, sizeof data,
                                 kFirstDisk, status, adapter, transferred, nullptr, nullptr);
        if (rc != I2OResult::kOk) {
            state.SkipWithError("INQUIRY failed");
            return;
        }
        benchmark::DoNotOptimize(data);
    }
}

void BM_InquiryInProcess(benchmark::State& state) {
    auto board = std::make_shared<CBoard>(DefaultBoardModel(), "");
    CInProcessPassThrough backend;
    backend.Attach(0, board);
    std::unique_ptr<CPassThroughHandle> handle = backend.Open(0);
    RunInquiries(state, handle.get());
}
BENCHMARK(BM_InquiryInProcess);

void BM_InquiryOverSocket(benchmark::State& state) {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array.
    char pattern[] = "/tmp/tarvo-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::string directory = pattern;
    {
        // The inner block ends before remove_all, so the handle, the backend and then the server
        // are destroyed while the directory still exists.
        auto board = std::make_shared<CBoard>(DefaultBoardModel(), "");
        CBoardServer server(
            board, [](const std::string&) { return std::string("ok\n"); }, directory, 0);
        std::string error;
        if (!server.Start(error)) {
            // There is no return here, so a failed start still reaches the removal of the
            // directory.
            state.SkipWithError(error.c_str());
        } else {
            CSocketPassThrough backend(directory);
            std::unique_ptr<CPassThroughHandle> handle = backend.Open(0);
            RunInquiries(state, handle.get());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}
BENCHMARK(BM_InquiryOverSocket);

}  // namespace
