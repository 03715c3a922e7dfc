// CModemRegistry: the installed Windows modems through their registry settings: instances
// "0000" to "0009" of the modem class key (platform/dialup/modemstore.h), found by friendly
// name (compared in upper case), with their COM port, baud rate and init string ("UserInit").
// An instance of -1 names no key: reads give their defaults and writes fail.
#pragma once

#include "platform/registry/registry.h"

#include <string>

class CModemRegistry {
public:
    static const int kInstances = 10;

    static std::string ReadString(HKEY root, const std::string& keyPath, const char* valueName,
                                  const std::string& defaultValue);
    // REG_SZ into an existing key; the key is not created.
    static bool WriteString(const std::string& keyPath, const char* valueName,
                            const std::string& text, HKEY root = HKEY_LOCAL_MACHINE);

    static std::string FormatInstance(int n);  // "0003"
    static std::string GetModemKey(int n);     // "" for an instance outside 0..9999

    // "FriendlyName"; else the file name of "LoggingPath" before ".log"; else "Model".
    static std::string GetFriendlyName(int n);
    // The number of "AttachedTo"; else of the "PORTNAME" of the Enum key whose "Driver" is
    // "Modem\<instance>"; 0 when neither.
    static int GetComPortOfInstance(int n);
    // The number after the first three characters of a port text ("COM10" 10); 0 for a text
    // under four characters or without a number there.
    static int PortNumber(const std::string& portText);

    static int FindModem(const std::string& name);
    static bool IsModemInstalled(const std::string& name);
    static int GetComPort(const std::string& name);
    static unsigned GetBaudRate(const std::string& name);

    static std::string GetUserInit(int n);
    static std::string GetUserInitByName(const std::string& name);
    static bool SetUserInit(int n, const std::string& text);
    static bool SetUserInitByName(const std::string& name, const std::string& text);

    static bool FindModemOnPort(int port, std::string& name);
};
