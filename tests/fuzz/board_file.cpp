// The board file: what a simulated board is built from. A text that parses must format to a text
// that parses again to the same model, written the same way.
#include <string>

#include "platform/board/BoardModel.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(FuzzText(data, size));
    BoardModel model;
    std::string error;
    if (!ParseBoardModel(text, model, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    const std::string written = FormatBoardModel(model);
    BoardModel again;
    if (!ParseBoardModel(written, again, error)) {
        std::fprintf(stderr, "the written model does not parse: %s\n%s", error.c_str(),
                     written.c_str());
        std::abort();
    }
    FUZZ_CHECK(FormatBoardModel(again) == written);
    return 0;
}
