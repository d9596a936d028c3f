// Appends a string-table entry to a text.
#pragma once

#include <string>

#include "applet/gui/StringTable.h"

// Appends the entry of the id (whole: entries have no length limit) to text and answers the
// number of bytes appended; a missing or empty entry leaves text unchanged and answers 0. The
// module is the table to read, the applet's own by default.
int LoadResourceString(int id, std::string& text,
                       const gui::StringTable& module = gui::StringTable::Application());
