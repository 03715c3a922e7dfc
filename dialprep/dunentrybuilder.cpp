/*
 * Turns a provider name and a modem name into a phone book entry. Build looks up the provider,
 * stores the modem init, reads the default entry into a buffer, edits that record in place and
 * writes it back under the new name. The other methods compute single values for it and keep no
 * state. The chosen names go to CDunTable last, so they are recorded after the entry has been
 * written.
 */
#include "dialprep/dunentrybuilder.h"

#include "dialprep/duntable.h"
#include "dialprep/installerend.h"
#include "dialprep/modemregistry.h"
#include "dialprep/providerlist.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/winapp.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace {

// Cuts text to fit and always terminates it: with room 5, "modem1" is stored as "mode" plus the
// null. Room must be at least 1, because room - 1 is unsigned and would wrap at 0.
void CopyText(char* field, size_t room, const std::string& text)
{
    size_t n = text.size() < room - 1 ? text.size() : room - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

DWORD CDunEntryBuilder::OptionsWord(Layout layout, int providerType, DWORD x)
{
    if (providerType == PROVIDER_PTC)
        x &= ~static_cast<DWORD>(RASEO_SwCompression);
    if (layout == LayoutNT5) {
        // Clears bits 10 to 12, 18, 19 and 27 to 30 of the defaults and keeps the rest; a default
        // of 0x1C08 becomes 0x0008 before the flags below are added.
        x &= 0x87F3E3FFu;
        x |= RASEO_IpHeaderCompression | RASEO_RemoteDefaultGateway | RASEO_PreviewPhoneNumber |
             RASEO_PreviewUserPw | RASEO_ShowDialingProgress;
    } else {
        x |= RASEO_IpHeaderCompression | RASEO_RemoteDefaultGateway;
    }
    // Comes last so that these settings win over both the defaults and the layout's flags.
    if (providerType == PROVIDER_GLOBALSTAR) {
        x &= ~static_cast<DWORD>(RASEO_DisableLcpExtensions | RASEO_NetworkLogon);
        x |= RASEO_SwCompression | RASEO_UseLogonCredentials;
    }
    return x;
}

std::string CDunEntryBuilder::PactorInit(const std::string& modemInit, const std::string& callSign,
                                         const std::string& radioValue)
{
    return modemInit + "*my" + callSign + ":" + radioValue;
}

RASIPADDR CDunEntryBuilder::ProfileAddress(const char* key)
{
    RASIPADDR address = {0, 0, 0, 0};
    CWinApp* app = AfxGetApp();
    if (!app)
        return address;
    std::string text = app->GetProfileString("nokwen", key, "0.0.0.0").str();
    struct in_addr parsed;
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return address;
    const BYTE* b = reinterpret_cast<const BYTE*>(&parsed.s_addr);
    address.a = b[0];
    address.b = b[1];
    address.c = b[2];
    address.d = b[3];
    return address;
}

void CDunEntryBuilder::Build(Layout layout, const std::string& modemName,
                             const std::string& entryName, const std::string& callSign,
                             int radioIndex)
{
    CProviderList list;
    int index = list.FindProvider(entryName);
    if (index < 0) {
        AfxMessageBox("Invalid provider, Corrupt distribution", MB_OK);
        return;
    }
    const ProviderEntry provider = list.GetProvider(index);

    if (provider.type == PROVIDER_PTC) {
        std::string radio;
        if (radioIndex >= 0 && radioIndex < list.GetRadioCount())
            radio = list.GetRadio(radioIndex).value;
        CModemRegistry::SetUserInitByName(modemName,
                                          PactorInit(provider.modemInit, callSign, radio));
    } else if (!provider.modemInit.empty()) {
        // A provider without an init text leaves the modem's stored init as it is.
        CModemRegistry::SetUserInitByName(modemName, provider.modemInit);
    }

    const DWORD size = layout == LayoutNT5 ? RASENTRYA_V500_SIZE : RASENTRYA_V400_SIZE;
    // Twice the record: the default entry may carry more than the record (alternate numbers).
    std::vector<BYTE> buffer(2 * sizeof(RASENTRYA), 0);
    RASENTRYA* entry = reinterpret_cast<RASENTRYA*>(buffer.data());
    // RAS takes the record version from dwSize, so it must be set before the call.
    entry->dwSize = size;
    // Goes in as the room available and comes back as the bytes used. The same value is passed to
    // RasSetEntryPropertiesA, so data behind the record is written too. The buffer holds it as
    // long as size does not exceed sizeof(RASENTRYA).
    DWORD filled = 2 * size;
    if (RasGetEntryPropertiesA(nullptr, "", entry, &filled, nullptr, nullptr) != 0) {
        AfxMessageBox("Could not read defaults into DUN. Don't know what to do.", MB_ICONSTOP);
        EndInstaller();
    }

    // The result is ignored because there may be no entry of this name yet.
    RasDeleteEntryA(nullptr, entryName.c_str());

    entry->dwfOptions = OptionsWord(layout, provider.type, entry->dwfOptions);
    if (provider.type == PROVIDER_GLOBALSTAR) {
        entry->ipaddrDns = ProfileAddress("DnsPrimaryAddress");
        entry->ipaddrDnsAlt = ProfileAddress("DnsAlternateAddress");
    }
    CopyText(entry->szLocalPhoneNumber, sizeof entry->szLocalPhoneNumber, provider.dialNumber);
    entry->szScript[0] = '\0';
    // Leaves TCP/IP on and turns NetBEUI and IPX off, whatever the default entry had.
    entry->dwfNetProtocols = (entry->dwfNetProtocols & ~static_cast<DWORD>(RASNP_NetBEUI | RASNP_Ipx)) |
                             RASNP_Ip;
    CopyText(entry->szDeviceType, sizeof entry->szDeviceType, RASDT_Modem);
    CopyText(entry->szDeviceName, sizeof entry->szDeviceName, modemName);
    // The NT 4 record has no such field; writing it there would touch bytes beyond the record.
    if (layout == LayoutNT5)
        entry->dwType = RASET_Phone;

    if (RasSetEntryPropertiesA(nullptr, entryName.c_str(), entry, filled, nullptr, 0) != 0) {
        AfxMessageBox("Could not create DUN. Serious error. Don't know what to do.", MB_ICONSTOP);
        EndInstaller();
    }
    CDunTable::SetChosenNames(modemName, entryName);
}
