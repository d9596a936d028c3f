// What answers behind a port: the driver side of CPassThroughHandle::Control. The simulated
// board implements it; the in-process backend calls it directly and the board daemon calls it
// for each request that arrives on a port's socket.
#pragma once

#include <cstdint>

class CPassThroughTarget {
  public:
    virtual ~CPassThroughTarget() = default;

    // The same contract as CPassThroughHandle::Control. Called from any number of threads at
    // once (one per open handle); a call that blocks must not hold up the others.
    virtual bool Control(uint32_t code, uint8_t* buffer, uint32_t length,
                         uint32_t& bytesReturned) = 0;
};
