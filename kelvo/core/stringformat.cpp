/*
 * Formats into a stack buffer first, and a second time straight into the string only when the text
 * does not fit there.
 */
#include "kelvo/core/stringformat.h"

#include <cstdio>

std::string StringFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = StringFormatV(format, args);
    va_end(args);
    return text;
}

std::string StringFormatV(const char* format, va_list args)
{
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n > 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        // The extra byte holds the terminating NUL and is cut off again below: 511 characters fit
        // in small, 512 need a string of 513.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}
