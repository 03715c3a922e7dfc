/*
 * Works out the user name, password and phone number for a dial from the connection type.
 * ForSettings gathers the stored settings and the built-in credentials and hands them to Choose,
 * which reads nothing but its arguments and the two ISP lookups in them. LoadBuiltIns and
 * StoreBuiltIns go through the same key list, so what one writes the other finds.
 */
#include "kelvo/transfer/dialcredentials.h"

#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/registrybase.h"
#include "platform/secrets/secrets.h"

namespace {

const char* const kSection = "Dialup";

std::string OrDefault(const std::string& value, const std::string& def)
{
    return value.empty() ? def : value;
}

}  // namespace

CDialCredentials::BuiltIns CDialCredentials::Defaults()
{
    BuiltIns b;
    b.iridium = "iridium";
    b.inmarsat = "inmarsat";
    b.registrationPassword = "4096sea";
    b.stratosNet = "guest";
    b.verizon = "vzw";
    return b;
}

namespace {

// Each built-in credential with its key.
template <typename B, typename F>
void ForEachBuiltIn(B& b, F f)
{
    // B is deduced as const or not, so one list serves both reading and writing. A changed key
    // would leave the value stored under the old one unread.
    f("IridiumDefault", b.iridium);
    f("InmarsatDefault", b.inmarsat);
    f("RegistrationPassword", b.registrationPassword);
    f("StratosNetLogin", b.stratosNet);
    f("VerizonLogin", b.verizon);
}

}  // namespace

CDialCredentials::BuiltIns CDialCredentials::LoadBuiltIns()
{
    BuiltIns b = Defaults();
    CRegistryBase reg;
    ForEachBuiltIn(b, [&reg](const char* key, std::string& value) {
        std::string stored = ToLatin1(reg.ReadString(kSection, key, FromLatin1(value)));
        // The default passes through this step as well, so it relies on plain text coming back as
        // it is.
        value = platform::secrets::UnprotectOrEmpty(stored);
    });
    return b;
}

bool CDialCredentials::StoreBuiltIns(const BuiltIns& builtIns)
{
    CRegistryBase reg;
    bool ok = true;
    ForEachBuiltIn(builtIns, [&](const char* key, const std::string& value) {
        std::string sealed = platform::secrets::Protect(value);
        // After the first failure nothing more is written, but values written before it stay. An
        // empty sealed text counts as a failure.
        ok = ok && !sealed.empty() && reg.WriteString(kSection, key, FromLatin1(sealed));
    });
    // Flush stands first so that it runs even when a value failed.
    return reg.Flush() && ok;
}

CDialCredentials CDialCredentials::Choose(const Inputs& in, const BuiltIns& b)
{
    CDialCredentials c;
    c.user = in.connectionUser;
    c.password = in.connectionPassword;
    const std::string overridden = in.dialOverride ? in.phoneNumber : std::string();
    const int t = in.type;
    if (t >= 1 && t <= 8)
        c.phoneNumber = overridden;
    if (t == 2) {
        // User and password fall back separately: a stored user "bob" with an empty password keeps
        // "bob" and takes the default password.
        c.user = OrDefault(c.user, b.iridium);
        c.password = OrDefault(c.password, b.iridium);
    } else if (t == 3) {
        c.user = OrDefault(c.user, b.inmarsat);
        c.password = OrDefault(c.password, b.inmarsat);
    } else if (t == 9) {
        std::string isp = in.ispName(9);
        c.user = in.gatewayUser.empty() ? "voskregistration@" + isp : in.gatewayUser + "@" + isp;
        c.password = OrDefault(in.gatewayPassword, b.registrationPassword);
        c.phoneNumber = OrDefault(in.ispNumber(9), "VOSK");
    } else if (t == 10) {
        c.user = c.password = b.stratosNet;
    } else if (t == 11) {
        c.user = c.password = b.verizon;
        c.phoneNumber = "#777";
    } else if (t >= 12 && t <= 23) {
        c.user = in.gatewayUser + "@" + in.ispName(t);
        c.password = in.gatewayPassword;
        c.phoneNumber = in.ispNumber(t);
    }
    return c;
}

CDialCredentials CDialCredentials::ForSettings(const CRegistry& s)
{
    Inputs in;
    in.type = s.Connection.type;
    in.connectionUser = ToLatin1(s.Connection.username);
    in.connectionPassword = ToLatin1(s.Connection.password);
    in.phoneNumber = ToLatin1(s.Connection.phonenum);
    in.dialOverride = s.Connection.dialoveride;
    in.gatewayUser = ToLatin1(s.Gateway.username);
    in.gatewayPassword = ToLatin1(s.Gateway.password);
    // Choose calls these two only for types 9 and 12 to 23.
    in.ispName = [](int n) { return CInit().GetIspName(n); };
    in.ispNumber = [](int n) { return CInit().GetIspNumber(n); };
    return Choose(in, LoadBuiltIns());
}
