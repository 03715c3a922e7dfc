// CPosInfo: a position fix as the program's own requests carry it: the time of the fix (UTC),
// latitude and longitude in degrees (south and west negative), speed over ground in knots and
// course over ground in degrees true.
#pragma once

#include <cstdint>
#include <string>

class CPosInfo {
public:
    CPosInfo();
    virtual ~CPosInfo();

    // The fix time from these values read as UTC (month 1 to 12).
    void SetTime(int day, int month, int year, int hour, int minute, int second);

    // "%2.0f %2.2f %c": whole degrees, minutes, 'N' or 'S' ("12 30.00 S" for -12.5).
    std::string GetLatitudeText() const;
    // The same with 'E' or 'W'.
    std::string GetLongitudeText() const;
    // "<fix time as the C library's %c, UTC> UTC - <latitude text> - <longitude text>".
    std::string GetTimeText() const;

    int64_t m_fixTime;  // milliseconds since 1970 UTC
    double m_latitude;
    double m_longitude;
    double m_speed;   // knots
    double m_course;  // degrees true
};
