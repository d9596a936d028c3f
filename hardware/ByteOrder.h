// The byte order helpers live beside the pass-through, which both the hardware layer and the
// board speak; this name stays for the includes that still use it.
#pragma once

#include "platform/passthrough/ByteOrder.h"
