// The chain of data buffers that travels with one I2O message. Each node's length holds the byte
// count in bits 0-30; bit 31 set marks data that flows from the device to the host (a read).
#pragma once

#include <cstdint>

inline constexpr uint32_t kBufferRead = 0x80000000u;
inline constexpr uint32_t kBufferLengthMask = 0x7FFFFFFFu;

struct I2OBufferList {
    I2OBufferList* next;  // none after the last node
    uint8_t* buffer;      // none for a zero length
    uint32_t length;      // count and direction, as above
};

// Makes `count` nodes linked in order, each with a zero-filled buffer of its length (none for 0).
// The lengths are byte counts (at most kBufferLengthMask); every node starts as a write. Answers
// none when count is 0, a length is too large, or anything cannot be allocated (nothing is kept).
I2OBufferList* CreateBufferList(const uint32_t* lengths, uint32_t count);

// Frees every node's buffer and the nodes. None is allowed.
void FreeBufferList(I2OBufferList* list);

// The byte count of one node.
inline uint32_t BufferLength(const I2OBufferList& node) {
    return node.length & kBufferLengthMask;
}

inline bool BufferIsRead(const I2OBufferList& node) {
    return (node.length & kBufferRead) != 0;
}

// Frees the list when it goes out of scope.
class CBufferListOwner {
  public:
    explicit CBufferListOwner(I2OBufferList* list) : list_(list) {}
    ~CBufferListOwner() { FreeBufferList(list_); }
    CBufferListOwner(const CBufferListOwner&) = delete;
    CBufferListOwner& operator=(const CBufferListOwner&) = delete;
    I2OBufferList* get() const { return list_; }

  private:
    I2OBufferList* list_;
};
