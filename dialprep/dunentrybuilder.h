// CDunEntryBuilder: what the two dial-up entry builders share. An entry is made in the default
// phone book, named after a provider of "dialprep.ini", dialling the provider's number through
// a Windows modem, from the options of the default entry (the entry ""): an entry of the same
// name is replaced, never merged. On the way the modem's init text is stored (Pactor
// controllers get it composed with the call sign and the radio), and finally the chosen modem
// and entry names are recorded.
//
// The old entry is deleted only once the provider has been found and the default entry read,
// so a provider missing from the list leaves a working entry in place.
#pragma once

#include "platform/dialup/dialup.h"

#include <string>

class CDunEntryBuilder {
public:
    enum Layout { LayoutNT4, LayoutNT5 };

    // The options word of a new entry from the default entry's options.
    static DWORD OptionsWord(Layout layout, int providerType, DWORD defaults);
    // The init text of a Pactor controller: the provider's init, "*my", the call sign, ":",
    // then the radio's value (nothing for an index outside the radio list).
    static std::string PactorInit(const std::string& modemInit, const std::string& callSign,
                                  const std::string& radioValue);
    // An address of the installer's profile (section "nokwen"); 0.0.0.0 when it is absent or
    // not an IPv4 address.
    static RASIPADDR ProfileAddress(const char* key);

protected:
    // The whole job; see the class comment.
    static void Build(Layout layout, const std::string& modemName, const std::string& entryName,
                      const std::string& callSign, int radioIndex);
};
