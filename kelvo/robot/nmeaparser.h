// CNMEAParser: reads the byte stream of a GPS receiver in NMEA 0183 sentences, checks each
// sentence and decodes GGA, GSA, GSV, RMB, RMC (also from "IIRMC") and ZDA into the members
// below, which keep the last value of every field. The owner reads the members directly.
//
// A parser belongs to one thread; it takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>

class CNMEAParser {
public:
    static const int kMaxAddress = 7;    // characters of a sentence address
    static const int kMaxData = 255;     // characters of a sentence's data part
    static const int kFieldBuffer = 25;  // a decoded field keeps at most 24 characters
    static const int kUsedSatellites = 12;
    static const int kSatellites = 36;

    struct Satellite {
        uint16_t number = 0;
        uint16_t snr = 0;
        uint8_t used = 0;
        uint16_t azimuth = 0;
        uint16_t elevation = 0;
    };

    CNMEAParser();
    virtual ~CNMEAParser();

    // Feeds every byte in order to ProcessByte; always true.
    bool ParseBuffer(const unsigned char* bytes, size_t length);
    // One step of the sentence assembly.
    void ProcessByte(unsigned char c);
    // Decodes one sentence by its address (exact case); unknown addresses are counted and
    // ignored. Always true.
    bool ProcessSentence(const char* address, const char* data);

    // Field n of data (0 is the first field after the address) into buffer, cut to size - 1
    // characters. False, with buffer empty, when the field is missing or empty.
    static bool GetField(const char* data, char* buffer, int n, int size);

    // True when number (not 0) is one of the used satellites of the last GSA.
    bool IsSatUsed(uint16_t number) const;

    // Every decoded field back to its start value.
    void Reset();

    void ProcessGPGGA(const char* data);
    void ProcessGPGSA(const char* data);
    void ProcessGPGSV(const char* data);
    void ProcessGPRMB(const char* data);
    void ProcessGPRMC(const char* data);
    void ProcessGPZDA(const char* data);

    // Sentences processed, of any address.
    uint32_t m_dwCommandCount;

    // GGA
    uint8_t m_btGGAHour, m_btGGAMinute, m_btGGASecond;
    double m_dGGALatitude, m_dGGALongitude;
    uint8_t m_btGGAGPSQuality;
    uint8_t m_btGGANumOfSatsInUse;
    double m_dGGAHDOP;
    double m_dGGAAltitude;
    uint32_t m_dwGGACount;
    int32_t m_nGGAOldVSpeedSeconds;
    double m_dGGAOldVSpeedAlt;
    double m_dGGAVertSpeed;

    // GSA
    uint8_t m_btGSAMode;
    uint8_t m_btGSAFixMode;
    uint16_t m_wGSASatsInSolution[kUsedSatellites];
    double m_dGSAPDOP, m_dGSAHDOP, m_dGSAVDOP;
    uint32_t m_dwGSACount;

    // GSV
    uint16_t m_wGSVTotalNumSatsInView;
    Satellite m_GSVSatInfo[kSatellites];
    uint32_t m_dwGSVCount;

    // RMB
    uint8_t m_btRMBDataStatus;
    double m_dRMBCrosstrackError;
    uint8_t m_btRMBDirectionToSteer;
    char m_lpszRMBOriginWaypoint[32];
    char m_lpszRMBDestWaypoint[39];
    double m_dRMBDestLatitude, m_dRMBDestLongitude;
    double m_dRMBRangeToDest, m_dRMBBearingToDest, m_dRMBDestClosingVelocity;
    uint8_t m_btRMBArrivalStatus;
    uint32_t m_dwRMBCount;

    // RMC
    uint8_t m_btRMCHour, m_btRMCMinute, m_btRMCSecond;
    uint8_t m_btRMCDataValid;
    double m_dRMCLatitude, m_dRMCLongitude;
    double m_dRMCGroundSpeed, m_dRMCCourse;
    uint8_t m_btRMCDay, m_btRMCMonth;
    uint16_t m_wRMCYear;
    double m_dRMCMagVar;
    uint32_t m_dwRMCCount;

    // ZDA
    uint8_t m_btZDAHour, m_btZDAMinute, m_btZDASecond;
    uint8_t m_btZDADay, m_btZDAMonth;
    uint16_t m_wZDAYear;
    int8_t m_btZDALocalZoneHour;  // signed: zones west of Greenwich are negative
    uint8_t m_btZDALocalZoneMinute;
    uint32_t m_dwZDACount;

private:
    enum State { kSearchStart = 0, kAddress, kData, kChecksum1, kChecksum2 };

    int32_t m_nState;
    uint8_t m_btChecksum;
    uint8_t m_btReceivedChecksum;
    bool m_bChecksumValid;
    uint16_t m_wIndex;
    char m_pAddress[kMaxAddress + 1];
    char m_pData[kMaxData + 1];
};
