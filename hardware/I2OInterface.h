// One controller's access to the I2O transport: the frame pool from which every request and
// reply frame is taken. Each controller hardware object owns one; so does the reset runnable.
#pragma once

#include <cstdint>
#include <memory>

#include "hardware/I2OFramePool.h"

class CI2OInterface {
  public:
    static constexpr uint32_t kFrameCount = 8;

    // Makes the pool of eight frames; when it cannot be made the interface holds none.
    CI2OInterface();

    // Whether the interface holds a frame pool.
    bool IsValid() const { return pool_ != nullptr; }

    // The pool, or none when the interface is not valid.
    CI2OFramePool* GetFramePool() const { return pool_.get(); }

  private:
    std::unique_ptr<CI2OFramePool> pool_;
};

// Two frames of one exchange (request, reply), given back in that order when it goes out of
// scope. Ok() is false when the pool had not two frames free.
class CI2OFramePair {
  public:
    explicit CI2OFramePair(CI2OInterface& i2o);
    ~CI2OFramePair();

    CI2OFramePair(const CI2OFramePair&) = delete;
    CI2OFramePair& operator=(const CI2OFramePair&) = delete;

    bool Ok() const { return request_ != nullptr && reply_ != nullptr; }
    uint8_t* Request() const { return request_; }
    uint8_t* Reply() const { return reply_; }

  private:
    CI2OFramePool* pool_;
    uint8_t* request_ = nullptr;
    uint8_t* reply_ = nullptr;
};
