/*
 * Returns a string literal, so callers never free it.
 */
#include "framework/AppletVersion.h"

const char* GetAppletVersion() {
    return "V2_2-016";
}
