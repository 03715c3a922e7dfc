/*
 * Checks a position record filled through its public fields and SetTime: zero start values,
 * degree-and-minute texts with a hemisphere letter, and fix times held as milliseconds since 1970
 * UTC.
 */
#include "kelvo/robot/posinfo.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(PosInfo, StartsAtZero)
{
    CPosInfo p;
    EXPECT_EQ(p.m_fixTime, 0);
    EXPECT_EQ(p.m_latitude, 0);
    EXPECT_EQ(p.m_longitude, 0);
    EXPECT_EQ(p.m_speed, 0);
    EXPECT_EQ(p.m_course, 0);
    EXPECT_EQ(p.GetLatitudeText(), " 0 0.00 N");
}

TEST(PosInfo, AngleTexts)
{
    // Minutes are the fraction times 60: 123.755 gives 123 and 0.755 * 60 = 45.30. At -0.25 the
    // whole degrees are 0, so S or W has to come from the sign of the value itself.
    struct Case {
        double value;
        const char* latitude;
        const char* longitude;
    } const cases[] = {
        {-12.5, "12 30.00 S", "12 30.00 W"},
        {12.5, "12 30.00 N", "12 30.00 E"},
        {-0.25, " 0 15.00 S", " 0 15.00 W"},
        {123.755, "123 45.30 N", "123 45.30 E"},
        {5.0, " 5 0.00 N", " 5 0.00 E"},
    };
    for (const Case& c : cases) {
        CPosInfo p;
        p.m_latitude = c.value;
        p.m_longitude = c.value;
        EXPECT_EQ(p.GetLatitudeText(), c.latitude) << c.value;
        EXPECT_EQ(p.GetLongitudeText(), c.longitude) << c.value;
    }
}

TEST(PosInfo, FixTimeIsUtc)
{
    // Standard library weekday and month names follow LC_TIME, and the text expected below is
    // English.
    std::setlocale(LC_TIME, "C");
    CPosInfo p;
    // The day comes first, then month and year.
    p.SetTime(15, 1, 2009, 14, 30, 5);
    EXPECT_EQ(p.m_fixTime, 1232029805000LL);
    p.m_latitude = -12.5;
    p.m_longitude = 45.25;
    EXPECT_EQ(p.GetTimeText(), "Thu Jan 15 14:30:05 2009 UTC - 12 30.00 S - 45 15.00 E");
    // Past the 32-bit limit of seconds.
    p.SetTime(1, 3, 2040, 0, 0, 0);
    EXPECT_EQ(p.m_fixTime, 2214172800000LL);
}

}  // namespace
