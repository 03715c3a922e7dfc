/*
 * Keeps one position fix, with its time in milliseconds since 1970 UTC, and formats it as text.
 */
#include "kelvo/robot/posinfo.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// The sign only picks the letter: -12.5 with 'N' and 'S' gives "12 30.00 S", and zero takes the
// positive letter.
std::string AngleText(double value, char positive, char negative)
{
    double magnitude = std::fabs(value);
    double degrees = std::floor(magnitude);
    char text[64];
    std::snprintf(text, sizeof text, "%2.0f %2.2f %c", degrees, (magnitude - degrees) * 60.0,
                  value >= 0 ? positive : negative);
    return text;
}

}  // namespace

CPosInfo::CPosInfo() : m_fixTime(0), m_latitude(0), m_longitude(0), m_speed(0), m_course(0) {}

CPosInfo::~CPosInfo() = default;

void CPosInfo::SetTime(int day, int month, int year, int hour, int minute, int second)
{
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as UTC, whereas mktime would apply the local time zone.
    m_fixTime = static_cast<int64_t>(timegm(&utc)) * 1000;
}

std::string CPosInfo::GetLatitudeText() const { return AngleText(m_latitude, 'N', 'S'); }

std::string CPosInfo::GetLongitudeText() const { return AngleText(m_longitude, 'E', 'W'); }

std::string CPosInfo::GetTimeText() const
{
    int64_t ms = m_fixTime;
    // Division truncates toward zero, so times before 1970 need one second less: -1500 ms gives -1
    // - 1 = -2.
    int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char when[128] = "";
    if (gmtime_r(&t, &utc))
        std::strftime(when, sizeof when, "%c", &utc);
    return std::string(when) + " UTC - " + GetLatitudeText() + " - " + GetLongitudeText();
}
