// The reply matcher finds its text wherever it occurs in the received stream.
#include "tolvimar/replymatcher.h"

#include <gtest/gtest.h>

TEST(ReplyMatcher, FindsTheTextAnywhereInTheStream)
{
    struct Case {
        const char* text;
        std::string stream;
        int completesAt;  // index of the byte that completes the match, -1 for none
    } cases[] = {
        {"OK\r\n", "OK\r\n", 3},
        {"OK\r\n", "\r\nOK\r\n", 5},
        {"OK\r\n", "ATN\rATN\r\r\nOK\r\n", 13},       // echo, then the reply
        {"OK\r\n", "OOK\r\n", 4},                     // a repeated first character
        {"OK\r\n", "OK\rOK\r\n", 6},                  // broken off, then whole
        {"OK\r\n", "OK\r\r\n", -1},
        {"OK\r\n", "ok\r\n", -1},
        {"OK\r\n", std::string("\0\xffOK\r\n", 6), 5},
        {"ERROR\r\n", "ERRERROR\r\n", 9},             // broken after "ERR"; its E starts again
        {"ERROR\r\n", "ERROERROR\r\n", 10},
        {"ERROR\r\n", "ERROR\rERROR\r\n", 12},
        {"ERROR\r\n", "OK\r\n", -1},
        {"aab", "aaab", 3},                           // falls back to "aa", not to nothing
        {"abab", "abaabab", 6},
    };
    for (const Case& c : cases) {
        ReplyMatcher m(c.text);
        int at = -1;
        for (size_t i = 0; i < c.stream.size(); ++i) {
            if (m.Feed(static_cast<unsigned char>(c.stream[i]))) {
                at = static_cast<int>(i);
                break;
            }
        }
        EXPECT_EQ(at, c.completesAt) << c.text << " in " << c.stream;
    }
}
