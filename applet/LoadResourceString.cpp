/*
 * Looks up one string-table entry and appends it as UTF-8, counting bytes and not characters.
 */
#include "applet/LoadResourceString.h"

int LoadResourceString(int id, std::string& text, const gui::StringTable& module) {
    const std::optional<QString> entry = module.Find(id);
    if (!entry || entry->isEmpty()) {
        return 0;
    }
    const std::string utf8 = entry->toStdString();
    text += utf8;
    return static_cast<int>(utf8.size());
}
