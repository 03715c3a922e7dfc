/*
 * Checks that formatted text comes back whole whatever its length, both through StringFormat and
 * through StringFormatV, which Forwarded calls with a started argument list.
 */
#include "kelvo/core/stringformat.h"

#include <gtest/gtest.h>

#include <cstdarg>

namespace {

std::string Forwarded(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Forwarded(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = StringFormatV(format, args);
    va_end(args);
    return text;
}

TEST(StringFormat, TextOfEveryLengthComesOutWhole)
{
    EXPECT_EQ("", StringFormat("%s", ""));
    EXPECT_EQ("xack 42\r\n", StringFormat("xack %ld\r\n", 42L));
    // The length 3 is given because a plain literal would end at the zero byte.
    EXPECT_EQ(std::string("a\0b", 3), StringFormat("a%cb", '\0'));
    // Around the size of the first attempt's buffer, and far beyond it.
    for (size_t n : {510u, 511u, 512u, 513u, 100000u}) {
        std::string longText(n, 'z');
        EXPECT_EQ("<" + longText + ">", StringFormat("<%s>", longText.c_str())) << n;
        EXPECT_EQ(longText + "7", Forwarded("%s%d", longText.c_str(), 7)) << n;
    }
}

}  // namespace
