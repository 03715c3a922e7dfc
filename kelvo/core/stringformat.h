// printf-style formatting into a std::string of any length (bytes as written, no locale
// conversion of the result).
#pragma once

#include <cstdarg>
#include <string>

std::string StringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringFormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
