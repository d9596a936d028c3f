/*
 * Builds and frees the buffer chain as a single array of nodes whose links run forward through
 * that array, plus one heap block for each non-empty buffer.
 */
#include "hardware/I2OBufferList.h"

#include <cstdlib>

I2OBufferList* CreateBufferList(const uint32_t* lengths, uint32_t count) {
    if (lengths == nullptr || count == 0) {
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (lengths[i] > kBufferLengthMask) {
            return nullptr;
        }
    }
    // calloc leaves each `next` and `buffer` null until the loop fills them. If the buffer of node
    // 1 of 4 fails, FreeBufferList walks 0, 1, 2 and stops at the null `next` of 2, having freed
    // what was made.
    auto* nodes = static_cast<I2OBufferList*>(std::calloc(count, sizeof(I2OBufferList)));
    if (nodes == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        nodes[i].next = i + 1 < count ? &nodes[i + 1] : nullptr;
        nodes[i].length = lengths[i];
        if (lengths[i] == 0) {
            continue;
        }
        nodes[i].buffer = static_cast<uint8_t*>(std::calloc(lengths[i], 1));
        if (nodes[i].buffer == nullptr) {
            FreeBufferList(nodes);
            return nullptr;
        }
    }
    return nodes;
}

void FreeBufferList(I2OBufferList* list) {
    if (list == nullptr) {
        return;
    }
    // The nodes are one array, the first node its start.
    for (I2OBufferList* node = list; node != nullptr; node = node->next) {
        std::free(node->buffer);
    }
    std::free(list);
}
