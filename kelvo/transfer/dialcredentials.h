// CDialCredentials: the user name, password and phone number a dial-up uses, by connection
// type (Connection/type). The dial starts from the stored Connection user name and password and
// the entry's own number (an empty phone number), then applies its type's row:
//
//   0, 4-8, other   stored user, stored password; 1-8 dial Connection/phonenum when
//                   Connection/dialoveride is set
//   1               as 4-8
//   2 Iridium       stored, or the Iridium default when empty (each on its own)
//   3 INMARSAT      stored, or the Inmarsat default when empty
//   9 HF Pactor Vosk  gateway user "@" ISP name 9 ("voskregistration@" ISP name 9 without a
//                   gateway user); gateway password, or the registration password when empty;
//                   ISP number 9, or "VOSK" when empty
//   10 StratosNet   the StratosNet login as user and password; the entry's own number
//   11 Verizon      the Verizon login as user and password; "#777"
//   12-23 Async     gateway user "@" ISP name of the type; gateway password; ISP number of the type
//
// The built-in credentials are settings (registry section "Dialup"), each defaulting to its
// built-in value. StoreBuiltIns keeps them protected (platform secrets); a plain value that
// an administrator put there reads as it is.
#pragma once

#include <functional>
#include <string>

class CRegistry;

class CDialCredentials {
public:
    struct BuiltIns {
        std::string iridium;               // Dialup/IridiumDefault
        std::string inmarsat;              // Dialup/InmarsatDefault
        std::string registrationPassword;  // Dialup/RegistrationPassword
        std::string stratosNet;            // Dialup/StratosNetLogin
        std::string verizon;               // Dialup/VerizonLogin
    };

    // What the table reads.
    struct Inputs {
        int type = 0;
        std::string connectionUser;
        std::string connectionPassword;
        std::string phoneNumber;  // Connection/phonenum
        bool dialOverride = false;
        std::string gatewayUser;
        std::string gatewayPassword;
        std::function<std::string(int)> ispName;    // [ISP] Name<n> of the network ini
        std::function<std::string(int)> ispNumber;  // [ISP] Num<n>
    };

    std::string user;
    std::string password;
    std::string phoneNumber;  // empty: the entry's own number

    // The row of the table for these inputs.
    static CDialCredentials Choose(const Inputs& in, const BuiltIns& builtIns);
    // The inputs from a settings snapshot and the network ini, the built-ins from the settings.
    static CDialCredentials ForSettings(const CRegistry& settings);

    static BuiltIns Defaults();
    // The built-in credentials as set (each its default when not set).
    static BuiltIns LoadBuiltIns();
    // Stores them, each protected; false when one cannot be protected or written.
    static bool StoreBuiltIns(const BuiltIns& builtIns);
};
