// CDunTable: the modems the installer knows how to install, with what each needs: the type
// key the port probe reports, the hardware id and INF file of the modem install, the Windows
// modem name (the key of every other lookup), the dial-up entry name, and the values of the
// program profiles. Lookups take the first matching row and compare exactly.
//
// The entry names can change for the run (SetChosenNames), as can the chosen modem and entry
// names, which the installer keeps for the program profiles it writes at the end.
#pragma once

#include <string>

struct DunRecord {
    std::string typeKey;
    std::string hardwareId;
    std::string infFile;
    std::string modemName;
    std::string entryName;
    std::string phoneWord;
    int connectionType = 0;
    int transferTimeout = 0;
    int connectionTimeout = 0;
};

class CDunTable {
public:
    static const int kRows = 11;

    static int FindByModemName(const std::string& modem);
    // The row; all texts empty and numbers 0 when no row has that modem name.
    static DunRecord GetDunRecord(const std::string& modem);
    static std::string GetModemName(const std::string& typeKey);
    static std::string GetEntryName(const std::string& modem);
    static std::string GetInfFile(const std::string& modem);
    static std::string GetHardwareId(const std::string& modem);

    // Stores the chosen modem and entry names and renames the entry of every row of that
    // modem.
    static void SetChosenNames(const std::string& modem, const std::string& entry);
    static std::string GetChosenModemName();
    static std::string GetChosenEntryName();

    // Tests: the table and the chosen names as the program starts.
    static void Reset();
};
