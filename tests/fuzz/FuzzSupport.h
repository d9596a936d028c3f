// Helpers shared by the fuzz targets: a check that aborts with a message (so that libFuzzer keeps
// the input that broke an invariant), and a byte source over the fuzzer's input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "framework/MOFrameReader.h"

// Aborts when `condition` does not hold: the fuzzer then records the input as a crash.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

// A directory of the target's own for files it rewrites for every input: in memory where the
// machine has /dev/shm, since a disk file truncated and written again is flushed at each close.
inline const std::string& FuzzScratchDirectory() {
    static const std::string path = [] {
        std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                              "/tarvo-fuzz-XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    return path;
}

inline std::string_view FuzzText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Hands out the input's bytes as a connection would; the peer "closes" once they run out.
class FuzzByteSource : public CMOByteSource {
  public:
    explicit FuzzByteSource(std::string_view bytes) : bytes_(bytes) {}

    int64_t RecvAll(void* buffer, std::size_t length, CMOStatus&) override {
        if (bytes_.size() - pos_ < length) {
            pos_ = bytes_.size();
            return 0;
        }
        std::memcpy(buffer, bytes_.data() + pos_, length);
        pos_ += length;
        return static_cast<int64_t>(length);
    }

  private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};
