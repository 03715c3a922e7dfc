/*
 * Breaks a count of seconds down into UTC calendar fields and prints them with snprintf into a
 * local buffer, returned as a string. Both formatters share one conversion step and return an
 * empty text when it fails.
 */
#include "kelvo/core/maildate.h"

#include <cstdio>
#include <ctime>

namespace {

bool Utc(int64_t seconds, std::tm& t)
{
    std::time_t when = static_cast<std::time_t>(seconds);
    return gmtime_r(&when, &t) != nullptr;
}

}  // namespace

std::string FormatMailDate(int64_t seconds)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    if (!Utc(seconds, t))
        return std::string();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d -0000", days[t.tm_wday],
                  t.tm_mday, months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string FormatPostingDate(int64_t seconds)
{
    std::tm t{};
    if (!Utc(seconds, t))
        return std::string();
    char buf[64];
    // tm_mon counts from 0 and tm_year from 1900, so second 59 gives 1970-01-01 00:00Z: 70 + 1900,
    // 0 + 1, seconds dropped.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min);
    return buf;
}
