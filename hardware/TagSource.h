// Where the member tags the hardware layer makes up come from.
#pragma once

#include <cstdint>
#include <functional>

// Draws one 32-bit word each call, any value. Every owner of a device map holds its own source and
// serialises its use with that of the map, so sources lock nothing; a test hands in a fixed
// sequence to decide the tags.
using TagSource = std::function<uint32_t()>;

// A source seeded from the operating system's random source.
TagSource MakeSystemTagSource();

// A random 31-bit tag, never 0: the low 31 bits of the next word of `source` that has any.
uint32_t RandomTag(const TagSource& source);
