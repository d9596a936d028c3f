/*
 * Translates between port numbers and device paths and settles where the default backend looks for
 * boards; a malformed path never reaches a backend.
 */
#include "platform/passthrough/PassThrough.h"

#include <cstdlib>

#include <unistd.h>

#include "platform/passthrough/SocketPassThrough.h"

namespace {

constexpr std::string_view kPathPrefix = "\\\\.\\scsi";
constexpr int kMaxPort = 9999;

}  // namespace

std::string PassThroughDevicePath(int port) {
    return std::string(kPathPrefix) + std::to_string(port) + ":";
}

bool ParsePassThroughDevicePath(std::string_view path, int& port) {
    // The 2 covers one digit and the colon: with the 8-character prefix the shortest path is 10
    // long, as in "\\.\scsi7:".
    if (path.size() < kPathPrefix.size() + 2 || path.substr(0, kPathPrefix.size()) != kPathPrefix ||
        path.back() != ':') {
        return false;
    }
    std::string_view digits = path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - 1);
    // At most four digits keeps the sum below from overflowing; "12" builds up as 1, then 1 * 10 +
    // 2 = 12, while "012" is refused.
    if (digits.empty() || digits.size() > 4 || (digits.size() > 1 && digits[0] == '0')) {
        return false;
    }
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value > kMaxPort) {
        return false;
    }
    port = value;
    return true;
}

std::unique_ptr<CPassThroughHandle> OpenPassThrough(CPassThroughBackend& backend,
                                                    std::string_view devicePath) {
    int port = 0;
    if (!ParsePassThroughDevicePath(devicePath, port)) {
        return nullptr;
    }
    return backend.Open(port);
}

std::shared_ptr<CPassThroughBackend> MakeDefaultPassThroughBackend() {
    return std::make_shared<CSocketPassThrough>(PassThroughRuntimeDirectory());
}

std::string PassThroughRuntimeDirectory() {
    const char* named = std::getenv(kBoardDirectoryVariable);
    // A variable set to the empty string counts as unset and falls through to the next choice.
    if (named != nullptr && named[0] != '\0') {
        return named;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') {
        return std::string(runtime) + "/tarvo-board";
    }
    // The user id keeps the fallback directories of different users apart.
    return "/tmp/tarvo-board-" + std::to_string(::getuid());
}
