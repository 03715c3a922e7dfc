/*
 * Assembles NMEA sentences one byte at a time and decodes the known ones into public members.
 * ParseBuffer feeds ProcessByte, a state machine that collects address and data after a '$' and
 * passes a finished sentence to ProcessSentence, which picks a decoder by address. The decoders
 * take fields out with GetField and the helpers above the class, and the fallback they pass
 * decides what a missing field does. The assembly state lives in members, so a sentence may be
 * spread over several ParseBuffer calls. GSV decoding also reads the satellite list left by the
 * last GSA.
 */
#include "kelvo/robot/nmeaparser.h"

#include <cstdlib>
#include <cstring>

namespace {

// The value of a hexadecimal checksum digit ('0' to '9', 'A' to 'F'), -1 for any other byte.
int HexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The two-digit number at text[pos]; false when the text ends before it or it is no number.
bool TwoDigits(const char* text, size_t pos, int& value)
{
    // The length test comes first so that the two reads stay inside the text.
    if (std::strlen(text) < pos + 2 || !IsDigit(text[pos]) || !IsDigit(text[pos + 1]))
        return false;
    value = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
    return true;
}

// hhmmss (fractions of a second ignored).
bool ParseTime(const char* field, uint8_t& hour, uint8_t& minute, uint8_t& second)
{
    int h, m, s;
    // All three pairs must parse before an output is touched, so a malformed time never leaves a
    // mix of old and new parts.
    if (!TwoDigits(field, 0, h) || !TwoDigits(field, 2, m) || !TwoDigits(field, 4, s))
        return false;
    hour = static_cast<uint8_t>(h);
    minute = static_cast<uint8_t>(m);
    second = static_cast<uint8_t>(s);
    return true;
}

// ddmmyy, the year counted from 2000.
bool ParseDate(const char* field, uint8_t& day, uint8_t& month, uint16_t& year)
{
    int d, m, y;
    if (!TwoDigits(field, 0, d) || !TwoDigits(field, 2, m) || !TwoDigits(field, 4, y))
        return false;
    day = static_cast<uint8_t>(d);
    month = static_cast<uint8_t>(m);
    year = static_cast<uint16_t>(2000 + y);
    return true;
}

// ddmm.mmm (degreeDigits 2) or dddmm.mmm (3) in the field at valueField, negated when the
// field at hemisphereField is "S" or "W". The stored value changes only when the position
// field is there and long enough for its degrees.
void ReadCoordinate(const char* data, int valueField, int hemisphereField, int degreeDigits,
                    double& stored)
{
    char field[CNMEAParser::kFieldBuffer];
    if (!CNMEAParser::GetField(data, field, valueField, sizeof field))
        return;
    // Guarantees that field + degreeDigits below points at the minutes or at the terminator, not
    // beyond it.
    if (static_cast<int>(std::strlen(field)) < degreeDigits)
        return;
    int degrees = 0;
    for (int i = 0; i < degreeDigits; ++i) {
        if (!IsDigit(field[i]))
            return;
        degrees = degrees * 10 + (field[i] - '0');
    }
    // Degrees have a fixed width and the rest is minutes: "4807.038" with degreeDigits 2 gives 48
    // + 7.038/60 = 48.1173. This has to be computed before the next GetField, which overwrites the
    // same buffer with the hemisphere.
    double value = degrees + std::atof(field + degreeDigits) / 60.0;
    if (CNMEAParser::GetField(data, field, hemisphereField, sizeof field) &&
        (field[0] == 'S' || field[0] == 'W'))
        value = -value;
    stored = value;
}

// A field read as a decimal number, or fallback when the field is missing or empty.
double NumberOr(const char* data, int n, double fallback)
{
    char field[CNMEAParser::kFieldBuffer];
    // A present field without a leading number gives 0, not the fallback; only a missing or empty
    // field selects that.
    return CNMEAParser::GetField(data, field, n, sizeof field) ? std::atof(field) : fallback;
}

// A field read as a whole number (saturated to the range of long), or fallback.
long IntegerOr(const char* data, int n, long fallback)
{
    char field[CNMEAParser::kFieldBuffer];
    return CNMEAParser::GetField(data, field, n, sizeof field) ? std::strtol(field, nullptr, 10)
                                                               : fallback;
}

// The number in the first two characters of a field, or fallback.
int FirstTwoOr(const char* data, int n, int fallback)
{
    char field[CNMEAParser::kFieldBuffer];
    if (!CNMEAParser::GetField(data, field, n, sizeof field))
        return fallback;
    // Cuts the field to two characters; a one-character field already ends earlier and is
    // unaffected.
    field[2] = '\0';  // the buffer always holds at least three bytes
    return std::atoi(field);
}

// The first character of a field, or fallback.
uint8_t CharacterOr(const char* data, int n, uint8_t fallback)
{
    char field[CNMEAParser::kFieldBuffer];
    return CNMEAParser::GetField(data, field, n, sizeof field) ? static_cast<uint8_t>(field[0])
                                                               : fallback;
}

// A waypoint name into its member (empty when the field is).
void CopyName(const char* data, int n, char* target, size_t size)
{
    char field[CNMEAParser::kFieldBuffer];
    // The result can be ignored because GetField empties the buffer before it looks for the field.
    // A name has at most 24 characters after that, which fits both waypoint members.
    CNMEAParser::GetField(data, field, n, sizeof field);
    std::strncpy(target, field, size - 1);
    target[size - 1] = '\0';
}

}  // namespace

CNMEAParser::CNMEAParser()
    : m_dwCommandCount(0),
      m_nState(kSearchStart),
      m_btChecksum(0),
      m_btReceivedChecksum(0),
      m_bChecksumValid(false),
      m_wIndex(0)
{
    m_pAddress[0] = '\0';
    m_pData[0] = '\0';
    // Gives the decoded members their start values; the initialiser list covers only the sentence
    // count and the assembly state.
    Reset();
}

CNMEAParser::~CNMEAParser() = default;

bool CNMEAParser::ParseBuffer(const unsigned char* bytes, size_t length)
{
    // Bytes of an unfinished sentence stay in the members, so the next call continues where this
    // one stopped.
    for (size_t i = 0; i < length; ++i)
        ProcessByte(bytes[i]);
    return true;
}

void CNMEAParser::ProcessByte(unsigned char c)
{
    switch (m_nState) {
    case kSearchStart:
        // The '$' itself is left out of the checksum. Anything else is skipped here, including the
        // line break after a checksum.
        if (c == '$') {
            m_btChecksum = 0;
            m_wIndex = 0;
            m_nState = kAddress;
        }
        break;

    case kAddress:
        if (c == ',' || c == '*') {
            m_pAddress[m_wIndex] = '\0';
            // The comma after the address is part of the checksummed text although it is stored in
            // neither buffer.
            m_btChecksum ^= c;
            m_wIndex = 0;
            // Both buffers are filled through m_wIndex, so it had to return to 0 before the data
            // starts.
            m_nState = kData;
        } else if (m_wIndex >= kMaxAddress) {
            // Tested before storing, so the index stays at 7 at most and the terminator still fits
            // in the 8-byte buffer.
            m_nState = kSearchStart;  // an address of 8 or more characters
        } else {
            m_pAddress[m_wIndex++] = static_cast<char>(c);
            m_btChecksum ^= c;
        }
        break;

    case kData:
        // The '*' ends the checksummed text and is not added to the checksum itself.
        if (c == '*') {
            m_pData[m_wIndex] = '\0';
            m_nState = kChecksum1;
        } else if (c == '\r') {
            m_pData[m_wIndex] = '\0';
            ProcessSentence(m_pAddress, m_pData);
            // Over-long data drops the whole sentence, and the search for the next '$' begins; 255
            // characters still leave room for the terminator.
            m_nState = kSearchStart;
        } else if (m_wIndex >= kMaxData) {
            m_nState = kSearchStart;  // 256 characters or more
        } else {
            m_btChecksum ^= c;
            m_pData[m_wIndex++] = static_cast<char>(c);
        }
        break;

    case kChecksum1: {
        int digit = HexDigit(c);
        // The first digit is the high half: for "47" it gives 40 hexadecimal, and the second digit
        // adds 7. A bad first digit still moves on, so that the second is consumed before the
        // sentence is dropped.
        m_bChecksumValid = digit >= 0;
        m_btReceivedChecksum = static_cast<uint8_t>(m_bChecksumValid ? digit << 4 : 0);
        m_nState = kChecksum2;
        break;
    }

    case kChecksum2: {
        int digit = HexDigit(c);
        if (digit < 0)
            m_bChecksumValid = false;
        else
            m_btReceivedChecksum |= static_cast<uint8_t>(digit);
        // The flag is needed beside the comparison because a bad digit adds nothing to the
        // received value, which could then match by chance.
        if (m_bChecksumValid && m_btReceivedChecksum == m_btChecksum)
            ProcessSentence(m_pAddress, m_pData);
        m_nState = kSearchStart;
        break;
    }

    default:
        m_nState = kSearchStart;
        break;
    }
}

bool CNMEAParser::ProcessSentence(const char* address, const char* data)
{
    // Only these exact addresses are decoded; a sentence from another talker, such as GLGSV,
    // merely raises the count below.
    if (std::strcmp(address, "GPGGA") == 0)
        ProcessGPGGA(data);
    else if (std::strcmp(address, "GPGSA") == 0)
        ProcessGPGSA(data);
    else if (std::strcmp(address, "GPGSV") == 0)
        ProcessGPGSV(data);
    else if (std::strcmp(address, "GPRMB") == 0)
        ProcessGPRMB(data);
    else if (std::strcmp(address, "GPRMC") == 0 || std::strcmp(address, "IIRMC") == 0)
        ProcessGPRMC(data);
    else if (std::strcmp(address, "GPZDA") == 0)
        ProcessGPZDA(data);
    ++m_dwCommandCount;
    return true;
}

bool CNMEAParser::GetField(const char* data, char* buffer, int n, int size)
{
    if (size <= 0)
        return false;
    buffer[0] = '\0';
    if (!data)
        return false;
    const char* p = data;
    // Steps past n commas, leaving p on the first character of field n. For "A,,C" field 1 starts
    // on a comma and so counts as empty, while field 3 runs into the end and counts as missing.
    for (int commas = 0; commas < n; ++p) {
        if (*p == '\0')
            return false;
        if (*p == ',')
            ++commas;
    }
    if (*p == '\0' || *p == ',' || *p == '*')
        return false;
    int i = 0;
    // Stops one short of size to leave room for the terminator; a longer field is cut and still
    // reported as found.
    while (p[i] != '\0' && p[i] != ',' && p[i] != '*' && i < size - 1) {
        buffer[i] = p[i];
        ++i;
    }
    buffer[i] = '\0';
    return true;
}

bool CNMEAParser::IsSatUsed(uint16_t number) const
{
    // Unused places in the GSA list hold 0, so without this test number 0 would match them.
    if (number == 0)
        return false;
    for (uint16_t used : m_wGSASatsInSolution) {
        if (used == number)
            return true;
    }
    return false;
}

// Leaves the total sentence count and the assembly state alone, so a sentence in progress can
// still be completed and decoded afterwards.
void CNMEAParser::Reset()
{
    m_btGGAHour = m_btGGAMinute = m_btGGASecond = 0;
    m_dGGALatitude = m_dGGALongitude = 0;
    m_btGGAGPSQuality = 0;
    m_btGGANumOfSatsInUse = 0;
    m_dGGAHDOP = 0;
    m_dGGAAltitude = 0;
    m_dwGGACount = 0;
    m_nGGAOldVSpeedSeconds = 0;
    m_dGGAOldVSpeedAlt = 0;
    m_dGGAVertSpeed = 0;

    m_btGSAMode = 'M';
    // In GSA, fix mode 1 means that no fix is available.
    m_btGSAFixMode = 1;
    for (uint16_t& used : m_wGSASatsInSolution)
        used = 0;
    m_dGSAPDOP = m_dGSAHDOP = m_dGSAVDOP = 0;
    m_dwGSACount = 0;

    m_wGSVTotalNumSatsInView = 0;
    // A default Satellite has all members 0, which is also what ProcessGPGSV stores for missing
    // fields.
    for (Satellite& sat : m_GSVSatInfo)
        sat = Satellite();
    m_dwGSVCount = 0;

    m_btRMBDataStatus = 'V';
    m_dRMBCrosstrackError = 0;
    m_btRMBDirectionToSteer = '?';
    m_lpszRMBOriginWaypoint[0] = '\0';
    m_lpszRMBDestWaypoint[0] = '\0';
    m_dRMBDestLatitude = m_dRMBDestLongitude = 0;
    m_dRMBRangeToDest = m_dRMBBearingToDest = m_dRMBDestClosingVelocity = 0;
    m_btRMBArrivalStatus = 'V';
    m_dwRMBCount = 0;

    m_btRMCHour = m_btRMCMinute = m_btRMCSecond = 0;
    m_btRMCDataValid = 'V';
    m_dRMCLatitude = m_dRMCLongitude = 0;
    m_dRMCGroundSpeed = m_dRMCCourse = 0;
    m_btRMCDay = m_btRMCMonth = 1;
    m_wRMCYear = 2000;
    m_dRMCMagVar = 0;
    m_dwRMCCount = 0;

    m_btZDAHour = m_btZDAMinute = m_btZDASecond = 0;
    m_btZDADay = m_btZDAMonth = 1;
    m_wZDAYear = 2000;
    m_btZDALocalZoneHour = 0;
    m_btZDALocalZoneMinute = 0;
    m_dwZDACount = 0;
}

// Passes its own members as fallbacks, so a field missing from the sentence keeps the value of an
// earlier one, where most fields of the other decoders return to a fixed default.
void CNMEAParser::ProcessGPGGA(const char* data)
{
    char field[kFieldBuffer];
    if (GetField(data, field, 0, sizeof field))
        ParseTime(field, m_btGGAHour, m_btGGAMinute, m_btGGASecond);
    ReadCoordinate(data, 1, 2, 2, m_dGGALatitude);
    ReadCoordinate(data, 3, 4, 3, m_dGGALongitude);
    if (GetField(data, field, 5, sizeof field) && IsDigit(field[0]))
        m_btGGAGPSQuality = static_cast<uint8_t>(field[0] - '0');
    m_btGGANumOfSatsInUse = static_cast<uint8_t>(FirstTwoOr(data, 6, m_btGGANumOfSatsInUse));
    m_dGGAHDOP = NumberOr(data, 7, m_dGGAHDOP);
    m_dGGAAltitude = NumberOr(data, 8, m_dGGAAltitude);

    // Counts seconds within the hour only. When the hour turns, the value falls below the stored
    // one, so that sentence leaves the speed as it was and just renews the reference.
    int32_t seconds = m_btGGASecond + m_btGGAMinute * 60;
    if (seconds > m_nGGAOldVSpeedSeconds) {
        double minutes = (seconds - m_nGGAOldVSpeedSeconds) / 60.0;
        // Altitude change per minute: a rise of 3 over 10 seconds gives 3 / (10/60) = 18.
        m_dGGAVertSpeed = (m_dGGAAltitude - m_dGGAOldVSpeedAlt) / minutes;
    }
    m_dGGAOldVSpeedAlt = m_dGGAAltitude;
    m_nGGAOldVSpeedSeconds = seconds;
    ++m_dwGGACount;
}

void CNMEAParser::ProcessGPGSA(const char* data)
{
    char field[kFieldBuffer];
    if (GetField(data, field, 0, sizeof field))
        m_btGSAMode = static_cast<uint8_t>(field[0]);
    if (GetField(data, field, 1, sizeof field) && IsDigit(field[0]))
        m_btGSAFixMode = static_cast<uint8_t>(field[0] - '0');
    // Fields 2 to 13 are the twelve satellite places; an empty one becomes 0, so satellites of the
    // previous GSA do not linger.
    for (int i = 0; i < kUsedSatellites; ++i)
        m_wGSASatsInSolution[i] = static_cast<uint16_t>(FirstTwoOr(data, 2 + i, 0));
    m_dGSAPDOP = NumberOr(data, 14, 0);
    m_dGSAHDOP = NumberOr(data, 15, 0);
    m_dGSAVDOP = NumberOr(data, 16, 0);
    ++m_dwGSACount;
}

void CNMEAParser::ProcessGPGSV(const char* data)
{
    long messages = IntegerOr(data, 0, 0);
    long message = IntegerOr(data, 1, 0);
    // The limit on message keeps the index below in range: message 9 reaches (9 - 1) * 4 + 3 = 35,
    // the last of the 36 entries. A refused sentence does not raise m_dwGSVCount.
    if (messages < 1 || messages > 8 || message < 1 || message > 9)
        return;
    m_wGSVTotalNumSatsInView = static_cast<uint16_t>(IntegerOr(data, 2, m_wGSVTotalNumSatsInView));
    for (int k = 0; k < 4; ++k) {
        // Each message describes four satellites, so message 2 fills entries 4 to 7, with fields 3
        // to 6 for the first of them and 7 to 10 for the second.
        Satellite& sat = m_GSVSatInfo[(message - 1) * 4 + k];
        int first = 3 + k * 4;
        sat.number = static_cast<uint16_t>(IntegerOr(data, first, 0));
        sat.elevation = static_cast<uint16_t>(IntegerOr(data, first + 1, 0));
        sat.azimuth = static_cast<uint16_t>(IntegerOr(data, first + 2, 0));
        sat.snr = static_cast<uint16_t>(IntegerOr(data, first + 3, 0));
        // Reflects the GSA received before this sentence; a later GSA does not update the flag
        // until the next GSV for this entry.
        sat.used = IsSatUsed(sat.number) ? 1 : 0;
    }
    ++m_dwGSVCount;
}

void CNMEAParser::ProcessGPRMB(const char* data)
{
    // A missing status counts as 'V', the NMEA letter for a warning, so absent data is not taken
    // for valid; the arrival status below defaults the same way.
    m_btRMBDataStatus = CharacterOr(data, 0, 'V');
    m_dRMBCrosstrackError = NumberOr(data, 1, 0);
    m_btRMBDirectionToSteer = CharacterOr(data, 2, '?');
    CopyName(data, 3, m_lpszRMBOriginWaypoint, sizeof m_lpszRMBOriginWaypoint);
    CopyName(data, 4, m_lpszRMBDestWaypoint, sizeof m_lpszRMBDestWaypoint);
    // Unlike the numbers below, a missing destination coordinate keeps the previous value, because
    // ReadCoordinate then leaves its target alone.
    ReadCoordinate(data, 5, 6, 2, m_dRMBDestLatitude);
    ReadCoordinate(data, 7, 8, 3, m_dRMBDestLongitude);
    m_dRMBRangeToDest = NumberOr(data, 9, 0);
    m_dRMBBearingToDest = NumberOr(data, 10, 0);
    m_dRMBDestClosingVelocity = NumberOr(data, 11, 0);
    m_btRMBArrivalStatus = CharacterOr(data, 12, 'V');
    ++m_dwRMBCount;
}

void CNMEAParser::ProcessGPRMC(const char* data)
{
    char field[kFieldBuffer];
    if (GetField(data, field, 0, sizeof field))
        ParseTime(field, m_btRMCHour, m_btRMCMinute, m_btRMCSecond);
    // The status does not hold back the fields that follow: position, speed and course are stored
    // even with 'V', so a reader has to look at this member first.
    m_btRMCDataValid = CharacterOr(data, 1, 'V');
    ReadCoordinate(data, 2, 3, 2, m_dRMCLatitude);
    ReadCoordinate(data, 4, 5, 3, m_dRMCLongitude);
    m_dRMCGroundSpeed = NumberOr(data, 6, 0);
    m_dRMCCourse = NumberOr(data, 7, 0);
    if (GetField(data, field, 8, sizeof field))
        ParseDate(field, m_btRMCDay, m_btRMCMonth, m_wRMCYear);
    m_dRMCMagVar = NumberOr(data, 9, 0);
    // West variation is stored as negative, so 3.1 with 'W' becomes -3.1.
    if (GetField(data, field, 10, sizeof field) && field[0] == 'W')
        m_dRMCMagVar = -m_dRMCMagVar;
    ++m_dwRMCCount;
}

void CNMEAParser::ProcessGPZDA(const char* data)
{
    char field[kFieldBuffer];
    if (GetField(data, field, 0, sizeof field))
        ParseTime(field, m_btZDAHour, m_btZDAMinute, m_btZDASecond);
    m_btZDADay = static_cast<uint8_t>(IntegerOr(data, 1, 1));
    m_btZDAMonth = static_cast<uint8_t>(IntegerOr(data, 2, 1));
    m_wZDAYear = static_cast<uint16_t>(IntegerOr(data, 3, 1));
    // Read through a signed type so that a zone such as -5 keeps its sign.
    m_btZDALocalZoneHour = static_cast<int8_t>(IntegerOr(data, 4, 0));
    m_btZDALocalZoneMinute = static_cast<uint8_t>(IntegerOr(data, 5, 0));
    ++m_dwZDACount;
}
