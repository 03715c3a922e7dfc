#include "kelvo/robot/nmeaparser.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using kelvo::test::RunCommand;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

const char kGga[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

void Feed(CNMEAParser& parser, const std::string& bytes)
{
    parser.ParseBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The checksum a sentence body (between '$' and '*') must carry.
std::string WithChecksum(const std::string& body)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return "$" + body + "*" + hex + "\r\n";
}

TEST(NmeaParser, GgaWithChecksumIsDecoded)
{
    CNMEAParser p;
    Feed(p, kGga);
    EXPECT_EQ(p.m_dwCommandCount, 1u);
    EXPECT_EQ(p.m_dwGGACount, 1u);
    EXPECT_EQ(p.m_btGGAHour, 12);
    EXPECT_EQ(p.m_btGGAMinute, 35);
    EXPECT_EQ(p.m_btGGASecond, 19);
    EXPECT_NEAR(p.m_dGGALatitude, 48 + 7.038 / 60, 1e-9);
    EXPECT_NEAR(p.m_dGGALongitude, 11 + 31.0 / 60, 1e-9);
    EXPECT_EQ(p.m_btGGAGPSQuality, 1);
    EXPECT_EQ(p.m_btGGANumOfSatsInUse, 8);
    EXPECT_DOUBLE_EQ(p.m_dGGAHDOP, 0.9);
    EXPECT_DOUBLE_EQ(p.m_dGGAAltitude, 545.4);

    // South and west are negative.
    Feed(p, WithChecksum("GPGGA,123520,1230.000,S,04515.000,W,2,10,1.5,10.0,M,,,,"));
    EXPECT_DOUBLE_EQ(p.m_dGGALatitude, -12.5);
    EXPECT_DOUBLE_EQ(p.m_dGGALongitude, -45.25);
    EXPECT_EQ(p.m_btGGAGPSQuality, 2);
    EXPECT_EQ(p.m_btGGANumOfSatsInUse, 10);
}

// How the checksum part decides whether a GGA sentence counts.
TEST(NmeaParser, ChecksumDecidesAcceptance)
{
    struct Case {
        const char* text;
        bool accepted;
    } const cases[] = {
        {kGga, true},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r\n", false},
        // No checksum part: taken at the carriage return.
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n", true},
        // Digits outside 0-9 and A-F fail the checksum, also where a careless conversion of
        // 'K' would give the right value (0x47).
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*K7\r\n", false},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4G\r\n", false},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4\r\n", false},
        // The sentence is taken at its second checksum digit; what follows does not matter.
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CNMEAParser p;
        Feed(p, c.text);
        EXPECT_EQ(p.m_dwGGACount, c.accepted ? 1u : 0u);
        EXPECT_EQ(p.m_btGGAHour, c.accepted ? 12 : 0);
        EXPECT_DOUBLE_EQ(p.m_dGGAAltitude, c.accepted ? 545.4 : 0.0);
        // The parser is back to searching: a following sentence is read.
        Feed(p, kGga);
        EXPECT_EQ(p.m_dwGGACount, c.accepted ? 2u : 1u);
    }
}

TEST(NmeaParser, AddressAndDataLimits)
{
    CNMEAParser p;
    // Seven characters are an address (an unknown one, counted and ignored); eight are not.
    Feed(p, WithChecksum("GPXYZAB,1"));
    EXPECT_EQ(p.m_dwCommandCount, 1u);
    Feed(p, WithChecksum("GPGGAXYZ,123519,4807.038,N"));
    EXPECT_EQ(p.m_dwCommandCount, 1u);
    EXPECT_EQ(p.m_dwGGACount, 0u);

    // 255 data characters are a sentence, 256 are dropped.
    std::string body = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    std::string data255 = body.substr(6) + std::string(255 - (body.size() - 6), ' ');
    ASSERT_EQ(data255.size(), 255u);
    Feed(p, WithChecksum("GPGGA," + data255));
    EXPECT_EQ(p.m_dwGGACount, 1u);
    Feed(p, WithChecksum("GPGGA," + data255 + " "));
    EXPECT_EQ(p.m_dwGGACount, 1u);
    Feed(p, kGga);
    EXPECT_EQ(p.m_dwGGACount, 2u);
}

TEST(NmeaParser, SentencesSplitAcrossBuffers)
{
    CNMEAParser p;
    std::string gga = kGga;
    Feed(p, "noise\r\n" + gga.substr(0, 4));
    Feed(p, gga.substr(4, 30));
    EXPECT_EQ(p.m_dwCommandCount, 0u);
    Feed(p, gga.substr(34));
    EXPECT_EQ(p.m_dwGGACount, 1u);
    // A '$' inside an address is an address character: "$GP$GPGGA" is too long and dropped,
    // with the rest of its sentence.
    Feed(p, "$GP" + gga + gga);
    EXPECT_EQ(p.m_dwGGACount, 2u);
    EXPECT_EQ(p.m_dwCommandCount, 2u);
}

TEST(NmeaParser, GetField)
{
    struct Case {
        const char* data;
        int n;
        int size;
        bool found;
        const char* text;
    } const cases[] = {
        {"a,bb,,ddd", 0, 25, true, "a"},
        {"a,bb,,ddd", 1, 25, true, "bb"},
        {"a,bb,,ddd", 2, 25, false, ""},
        {"a,bb,,ddd", 3, 25, true, "ddd"},
        {"a,bb,,ddd", 4, 25, false, ""},
        {",x", 0, 25, false, ""},
        {"", 0, 25, false, ""},
        {"abcdef,g", 0, 4, true, "abc"},
        {"12*34", 0, 25, true, "12"},
        {"a,*", 1, 25, false, ""},
        {"0123456789012345678901234567890,x", 0, CNMEAParser::kFieldBuffer, true,
         "012345678901234567890123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data) + " #" + std::to_string(c.n));
        char buffer[64];
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(CNMEAParser::GetField(c.data, buffer, c.n, c.size), c.found);
        EXPECT_STREQ(buffer, c.text);
    }
}

// Fields too short for their fixed places change nothing, and reading them stays inside the
// field.
TEST(NmeaParser, ShortFixedPlaceFieldsAreIgnored)
{
    CNMEAParser p;
    Feed(p, kGga);
    Feed(p, WithChecksum("GPGGA,12,4,N,0,E,,,,"));
    EXPECT_EQ(p.m_dwGGACount, 2u);
    EXPECT_EQ(p.m_btGGAHour, 12);
    EXPECT_EQ(p.m_btGGAMinute, 35);
    EXPECT_NEAR(p.m_dGGALatitude, 48.1173, 1e-4);
    EXPECT_NEAR(p.m_dGGALongitude, 11.5167, 1e-4);
    // A hemisphere without its position does not flip the value kept.
    Feed(p, WithChecksum("GPGGA,123519,,S,,W,1,08,0.9,545.4,M,,,,"));
    EXPECT_GT(p.m_dGGALatitude, 0);
    EXPECT_GT(p.m_dGGALongitude, 0);

    Feed(p, WithChecksum("GPRMC,2254,A,4916.45,N,12311.12,W,1.0,2.0,1911,3.0,E"));
    EXPECT_EQ(p.m_dwRMCCount, 1u);
    EXPECT_EQ(p.m_btRMCHour, 0);
    EXPECT_EQ(p.m_btRMCDay, 1);
    EXPECT_EQ(p.m_wRMCYear, 2000);
    Feed(p, WithChecksum("GPZDA,2015,,,,,"));
    EXPECT_EQ(p.m_btZDAHour, 0);
}

TEST(NmeaParser, GgaVerticalSpeed)
{
    CNMEAParser p;
    Feed(p, WithChecksum("GPGGA,120010,4807.038,N,01131.000,E,1,08,0.9,100.0,M,,,,"));
    EXPECT_DOUBLE_EQ(p.m_dGGAVertSpeed, 100.0 / (10 / 60.0));  // from altitude 0 at second 0
    // 30 s later, 15 units higher: 30 units per minute.
    Feed(p, WithChecksum("GPGGA,120040,4807.038,N,01131.000,E,1,08,0.9,115.0,M,,,,"));
    EXPECT_DOUBLE_EQ(p.m_dGGAVertSpeed, 30.0);
    // A time not later than the previous one keeps the speed but takes the new altitude.
    Feed(p, WithChecksum("GPGGA,120040,4807.038,N,01131.000,E,1,08,0.9,500.0,M,,,,"));
    EXPECT_DOUBLE_EQ(p.m_dGGAVertSpeed, 30.0);
    EXPECT_DOUBLE_EQ(p.m_dGGAOldVSpeedAlt, 500.0);
    EXPECT_EQ(p.m_nGGAOldVSpeedSeconds, 40);
    EXPECT_EQ(p.m_dwGGACount, 3u);
}

TEST(NmeaParser, GsaAndGsvSatellites)
{
    CNMEAParser p;
    Feed(p, WithChecksum("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));
    EXPECT_EQ(p.m_btGSAMode, 'A');
    EXPECT_EQ(p.m_btGSAFixMode, 3);
    const uint16_t used[12] = {4, 5, 0, 9, 12, 0, 0, 24, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(p.m_wGSASatsInSolution[i], used[i]) << i;
    EXPECT_DOUBLE_EQ(p.m_dGSAPDOP, 2.5);
    EXPECT_DOUBLE_EQ(p.m_dGSAHDOP, 1.3);
    EXPECT_DOUBLE_EQ(p.m_dGSAVDOP, 2.1);
    EXPECT_TRUE(p.IsSatUsed(9));
    EXPECT_FALSE(p.IsSatUsed(7));
    EXPECT_FALSE(p.IsSatUsed(0));

    Feed(p, WithChecksum("GPGSV,3,2,11,09,12,300,40,10,50,100,,12,8,20,33,13,,,"));
    EXPECT_EQ(p.m_wGSVTotalNumSatsInView, 11);
    EXPECT_EQ(p.m_dwGSVCount, 1u);
    const CNMEAParser::Satellite* s = &p.m_GSVSatInfo[4];
    EXPECT_EQ(s[0].number, 9);
    EXPECT_EQ(s[0].elevation, 12);
    EXPECT_EQ(s[0].azimuth, 300);
    EXPECT_EQ(s[0].snr, 40);
    EXPECT_EQ(s[0].used, 1);
    EXPECT_EQ(s[1].number, 10);
    EXPECT_EQ(s[1].snr, 0);
    EXPECT_EQ(s[1].used, 0);
    EXPECT_EQ(s[2].number, 12);
    EXPECT_EQ(s[2].used, 1);
    EXPECT_EQ(s[3].number, 13);
    EXPECT_EQ(s[3].elevation, 0);
    EXPECT_EQ(p.m_GSVSatInfo[0].number, 0);

    // Message 9 fills the last entries; 0 and 10, or a count outside 1 to 8, change nothing.
    Feed(p, WithChecksum("GPGSV,8,9,11,31,1,2,3"));
    EXPECT_EQ(p.m_GSVSatInfo[32].number, 31);
    EXPECT_EQ(p.m_dwGSVCount, 2u);
    for (const char* body : {"GPGSV,3,0,20,01,1,2,3", "GPGSV,3,10,20,01,1,2,3",
                             "GPGSV,9,1,20,01,1,2,3", "GPGSV,0,1,20,01,1,2,3"}) {
        Feed(p, WithChecksum(body));
        EXPECT_EQ(p.m_wGSVTotalNumSatsInView, 11) << body;
    }
    EXPECT_EQ(p.m_dwGSVCount, 2u);
    EXPECT_EQ(p.m_GSVSatInfo[0].number, 0);
}

TEST(NmeaParser, RmbEmptyFieldsTakeTheirValues)
{
    CNMEAParser p;
    Feed(p, WithChecksum("GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.5,000.5,A"));
    EXPECT_EQ(p.m_btRMBDataStatus, 'A');
    EXPECT_DOUBLE_EQ(p.m_dRMBCrosstrackError, 0.66);
    EXPECT_EQ(p.m_btRMBDirectionToSteer, 'L');
    EXPECT_STREQ(p.m_lpszRMBOriginWaypoint, "003");
    EXPECT_STREQ(p.m_lpszRMBDestWaypoint, "004");
    EXPECT_NEAR(p.m_dRMBDestLatitude, 49 + 17.24 / 60, 1e-9);
    EXPECT_NEAR(p.m_dRMBDestLongitude, -(123 + 9.57 / 60), 1e-9);
    EXPECT_DOUBLE_EQ(p.m_dRMBRangeToDest, 1.3);
    EXPECT_DOUBLE_EQ(p.m_dRMBBearingToDest, 52.5);
    EXPECT_DOUBLE_EQ(p.m_dRMBDestClosingVelocity, 0.5);
    EXPECT_EQ(p.m_btRMBArrivalStatus, 'A');

    // An empty range is 0; the cross-track error of the sentence is still read.
    Feed(p, WithChecksum("GPRMB,A,0.70,L,003,004,4917.24,N,12309.57,W,,052.5,000.5,A"));
    EXPECT_DOUBLE_EQ(p.m_dRMBRangeToDest, 0);
    EXPECT_DOUBLE_EQ(p.m_dRMBCrosstrackError, 0.70);
    // An empty arrival status is 'V'; the closing velocity is still read.
    Feed(p, WithChecksum("GPRMB,A,0.70,L,003,004,4917.24,N,12309.57,W,1.0,052.5,000.9,"));
    EXPECT_EQ(p.m_btRMBArrivalStatus, 'V');
    EXPECT_DOUBLE_EQ(p.m_dRMBDestClosingVelocity, 0.9);
    // Everything empty: the values of the table; the destination stays.
    Feed(p, WithChecksum("GPRMB,,,,,,,,,,,,,"));
    EXPECT_EQ(p.m_btRMBDataStatus, 'V');
    EXPECT_EQ(p.m_btRMBDirectionToSteer, '?');
    EXPECT_STREQ(p.m_lpszRMBOriginWaypoint, "");
    EXPECT_NEAR(p.m_dRMBDestLatitude, 49 + 17.24 / 60, 1e-9);
    EXPECT_EQ(p.m_dwRMBCount, 4u);
}

TEST(NmeaParser, ResetRestoresStartValues)
{
    CNMEAParser p;
    Feed(p, kGga);
    Feed(p, WithChecksum("GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"));
    p.Reset();
    EXPECT_EQ(p.m_dwGGACount, 0u);
    EXPECT_EQ(p.m_btGGAHour, 0);
    EXPECT_EQ(p.m_btRMCDataValid, 'V');
    EXPECT_EQ(p.m_btRMCDay, 1);
    EXPECT_EQ(p.m_wRMCYear, 2000);
    EXPECT_EQ(p.m_btGSAMode, 'M');
    EXPECT_EQ(p.m_btGSAFixMode, 1);
    EXPECT_EQ(p.m_dwCommandCount, 2u);  // the sentence count is not a decoded field
}

// Sentences written by an independent NMEA library, with its checksums, decode to the values
// it was given.
TEST(NmeaParser, SentencesFromPynmea2)
{
    const char script[] =
        "import pynmea2\n"
        "s = [\n"
        " pynmea2.GGA('GP','GGA',('092750.000','5321.6802','N','00630.3372','W','1','8',"
        "'1.03','61.7','M','55.2','M','','')),\n"
        " pynmea2.RMC('GP','RMC',('225446','A','4916.45','N','12311.12','W','000.5','054.7',"
        "'191194','020.3','W')),\n"
        " pynmea2.RMC('II','RMC',('010203','V','0130.00','S','00015.00','E','7.5','180.0',"
        "'010125','','')),\n"
        " pynmea2.GSA('GP','GSA',('A','3','04','05','','09','12','','','24','','','','','2.5',"
        "'1.3','2.1')),\n"
        " pynmea2.GSV('GP','GSV',('1','1','04','04','40','083','46','05','12','300','','09',"
        "'22','045','30','12','','','')),\n"
        " pynmea2.RMB('GP','RMB',('A','0.66','L','003','004','4917.24','N','12309.57','W',"
        "'001.3','052.5','000.5','V')),\n"
        " pynmea2.ZDA('GP','ZDA',('201530.00','04','07','2002','-05','30')),\n"
        "]\n"
        "for x in s:\n"
        "    print(x.render(), end='\\r\\n')\n";
    WriteFile(TempPath("make_nmea.py"), script);
    std::string out;
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + TempPath("make_nmea.py"), &out), 0)
        << "python3-nmea2 is needed";
    ASSERT_NE(out.find("$GPGGA,092750.000,5321.6802,N"), std::string::npos) << out;

    CNMEAParser p;
    Feed(p, out);
    EXPECT_EQ(p.m_dwCommandCount, 7u);
    EXPECT_EQ(p.m_dwGGACount, 1u);
    EXPECT_EQ(p.m_btGGAHour, 9);
    EXPECT_EQ(p.m_btGGAMinute, 27);
    EXPECT_EQ(p.m_btGGASecond, 50);
    EXPECT_NEAR(p.m_dGGALatitude, 53 + 21.6802 / 60, 1e-9);
    EXPECT_NEAR(p.m_dGGALongitude, -(6 + 30.3372 / 60), 1e-9);
    EXPECT_EQ(p.m_btGGANumOfSatsInUse, 8);
    EXPECT_DOUBLE_EQ(p.m_dGGAAltitude, 61.7);

    // The second RMC (talker II) is the last one read.
    EXPECT_EQ(p.m_dwRMCCount, 2u);
    EXPECT_EQ(p.m_btRMCHour, 1);
    EXPECT_EQ(p.m_btRMCMinute, 2);
    EXPECT_EQ(p.m_btRMCSecond, 3);
    EXPECT_EQ(p.m_btRMCDataValid, 'V');
    EXPECT_DOUBLE_EQ(p.m_dRMCLatitude, -1.5);
    EXPECT_DOUBLE_EQ(p.m_dRMCLongitude, 0.25);
    EXPECT_DOUBLE_EQ(p.m_dRMCGroundSpeed, 7.5);
    EXPECT_DOUBLE_EQ(p.m_dRMCCourse, 180.0);
    EXPECT_EQ(p.m_btRMCDay, 1);
    EXPECT_EQ(p.m_btRMCMonth, 1);
    EXPECT_EQ(p.m_wRMCYear, 2025);
    EXPECT_DOUBLE_EQ(p.m_dRMCMagVar, 0);

    EXPECT_EQ(p.m_dwGSACount, 1u);
    EXPECT_EQ(p.m_wGSASatsInSolution[3], 9);
    EXPECT_EQ(p.m_dwGSVCount, 1u);
    EXPECT_EQ(p.m_wGSVTotalNumSatsInView, 4);
    EXPECT_EQ(p.m_GSVSatInfo[0].number, 4);
    EXPECT_EQ(p.m_GSVSatInfo[0].azimuth, 83);
    EXPECT_EQ(p.m_GSVSatInfo[0].used, 1);
    EXPECT_EQ(p.m_GSVSatInfo[3].number, 12);
    EXPECT_EQ(p.m_GSVSatInfo[3].used, 1);
    EXPECT_EQ(p.m_GSVSatInfo[2].used, 1);
    EXPECT_EQ(p.m_dwRMBCount, 1u);
    EXPECT_EQ(p.m_btRMBArrivalStatus, 'V');
    EXPECT_DOUBLE_EQ(p.m_dRMBBearingToDest, 52.5);
    EXPECT_EQ(p.m_dwZDACount, 1u);
    EXPECT_EQ(p.m_btZDAHour, 20);
    EXPECT_EQ(p.m_btZDADay, 4);
    EXPECT_EQ(p.m_btZDAMonth, 7);
    EXPECT_EQ(p.m_wZDAYear, 2002);
    EXPECT_EQ(p.m_btZDALocalZoneHour, -5);
    EXPECT_EQ(p.m_btZDALocalZoneMinute, 30);

    // The same sentences with one checksum digit changed each are all refused.
    CNMEAParser q;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t star = line.rfind('*');
        ASSERT_NE(star, std::string::npos);
        line[star + 2] = line[star + 2] == '0' ? '1' : '0';
        Feed(q, line + "\n");
    }
    EXPECT_EQ(q.m_dwCommandCount, 0u);
}

// The RMC date needs its year field; the magnetic variation turns west on "W".
TEST(NmeaParser, RmcVariationAndDate)
{
    CNMEAParser p;
    Feed(p, WithChecksum("GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,W"));
    EXPECT_DOUBLE_EQ(p.m_dRMCMagVar, -20.3);
    EXPECT_EQ(p.m_btRMCDay, 19);
    EXPECT_EQ(p.m_btRMCMonth, 11);
    EXPECT_EQ(p.m_wRMCYear, 2094);
    EXPECT_EQ(p.m_btRMCDataValid, 'A');
    Feed(p, WithChecksum("GPRMC,225446,,4916.45,N,12311.12,W,,,191194,,"));
    EXPECT_EQ(p.m_btRMCDataValid, 'V');
    EXPECT_DOUBLE_EQ(p.m_dRMCMagVar, 0);
    EXPECT_DOUBLE_EQ(p.m_dRMCGroundSpeed, 0);
}

}  // namespace
