// printf-style formatting of the agent's own texts, into a string as long as the text comes to.
#pragma once

#include <cstdio>
#include <string>

// `format` is one of the caller's own literals, never outside input.
template <class... Args>
std::string FormatText(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}
