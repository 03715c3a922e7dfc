/*
 * Moves settings between the registry and the section structs of a CRegistry. Tables pair each key
 * with the struct member that carries it, and ReadFields and WriteFields walk them. Loading opens
 * protected values after they are read, while DoWriteString seals them on the way in, which leaves
 * plain text in the members. One process-wide lock covers the reads of a load and each section
 * write, and because it is not recursive, no saver may be called while it is held. Load saves too
 * when the domain or gateway is empty.
 */
#include "kelvo/core/registry.h"

#include "platform/registry/readbatch.h"
#include "platform/secrets/secrets.h"

#include <wx/strconv.h>

#include <mutex>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// One lock for the whole process: a load and a section write never overlap.
std::mutex& SettingsLock()
{
    static std::mutex lock;
    return lock;
}

// Guards only the installed counter. It is separate from the settings lock, so installing or
// copying the counter never waits for registry work.
std::mutex& CounterLock()
{
    static std::mutex lock;
    return lock;
}

std::function<int()>& SubAccountCounter()
{
    static std::function<int()> counter;
    return counter;
}

bool Is(const wxString& name, const char* expected)
{
    // Registry names ignore case, so the match must too: a write to "gateway/PASSWORD" reaches the
    // same value and has to count as protected.
    return name.CmpNoCase(expected) == 0;
}

// Settings kept protected at rest. The settings access password is stored scrambled, and its
// scrambled bytes may hold a zero byte or a "$", which a plain registry string cuts or
// expands: the protected form carries them whole. Misc/info is the user's sign-up details
// (name, billing address, phones, card type and expiry).
bool IsProtectedSetting(const wxString& section, const wxString& key)
{
    return (Is(section, "Gateway") && Is(key, "password")) ||
           (Is(section, "Gateway") && Is(key, "set_password")) ||
           (Is(section, "Connection") && Is(key, "password")) ||
           (Is(section, "Tracking") && Is(key, "FleetPassword")) ||
           (Is(section, "Misc") && Is(key, "info"));
}

// Settings an export leaves out: every protected setting and the dial-up section, which holds
// only credentials.
bool IsPasswordSetting(const wxString& section, const wxString& key)
{
    return IsProtectedSetting(section, key) || Is(section, "Dialup");
}

// wxString holds the stored bytes one character per byte.
bool ToBytes(const wxString& text, std::string& bytes)
{
    // A character above 255 has no ISO 8859-1 byte and makes the conversion fail with an empty
    // buffer. Text that was not empty but yields no bytes is therefore a failure, while empty text
    // succeeds with empty bytes. On failure the caller's bytes stay as they were.
    wxCharBuffer buffer = text.mb_str(wxConvISO8859_1);
    if (!text.empty() && buffer.length() == 0)
        return false;
    bytes.assign(buffer.data(), buffer.length());
    return true;
}

wxString FromBytes(const std::string& bytes)
{
    // The size is passed explicitly so that a zero byte inside a sealed value does not end the
    // string early.
    return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

// One setting of a section: its key and the member that carries it. A default-made section
// holds the defaults.
template <class S>
struct Field {
    const char* key;
    // The type held here picks the registry call: the visitors in ReadFields and WriteFields
    // choose string, bool, int or long from it. Changing a member's type in the struct thus
    // changes how its key is read and written, with no edit to the table row.
    std::variant<wxString S::*, bool S::*, int S::*, long S::*> member;
};

template <class S>
using Fields = std::vector<Field<S>>;

using GatewayS = CRegistry::GatewaySettings;
using ConnectionS = CRegistry::ConnectionSettings;
using MailS = CRegistry::MailSettings;
using SatS = CRegistry::SatSettings;
using FilterS = CRegistry::MailFilterSettings;
using MiscS = CRegistry::MiscSettings;
using GpsS = CRegistry::GPSRepeaterSettings;
using TrackingS = CRegistry::TrackingSettings;
using BlogS = CRegistry::KeelwriteSettings;

// Each list is in the order its saver writes.
const Fields<GatewayS> kGateway = {
    {"realname", &GatewayS::realname},
    {"username", &GatewayS::username},
    {"password", &GatewayS::password},
    {"gateway", &GatewayS::gateway},
    {"xport", &GatewayS::xport},
    {"connection_timeout", &GatewayS::connection_timeout},
    {"xfer_timeout", &GatewayS::xfer_timeout},
    {"is_password", &GatewayS::is_password},
    {"set_password", &GatewayS::set_password},
};
const Fields<ConnectionS> kConnection = {
    {"username", &ConnectionS::username},
    {"password", &ConnectionS::password},
    {"connection", &ConnectionS::connection},
    {"type", &ConnectionS::type},
    {"persist", &ConnectionS::persist},
    {"attempts", &ConnectionS::attempts},
    {"secs", &ConnectionS::secs},
    {"useifopen", &ConnectionS::useifopen},
    {"leaveopen", &ConnectionS::leaveopen},
    {"dialoveride", &ConnectionS::dialoveride},
    {"phonenum", &ConnectionS::phonenum},
    {"comtimeout", &ConnectionS::comtimeout},
};
// Mail as SaveMail writes it ...
const Fields<MailS> kMail = {
    {"mailapp", &MailS::mailapp},
    {"concurrency", &MailS::concurrency},
    {"poplog", &MailS::poplog},
    {"smtplog", &MailS::smtplog},
    {"runapptype", &MailS::runapptype},
    {"toolbarmailapp", &MailS::toolbarmailapp},
    {"hidewhendone", &MailS::hidewhendone},
    {"pop3port", &MailS::pop3port},
    {"smtpport", &MailS::smtpport},
    {"transwrite", &MailS::transwrite},
    {"transread", &MailS::transread},
    {"transsilent", &MailS::transsilent},
};
// ... and the rest of it, which SaveMailRelay writes.
const Fields<MailS> kMailRelay = {
    {"blockrestart", &MailS::blockrestart},
    {"autorestart", &MailS::autorestart},
    {"readpipe", &MailS::readpipe},
    {"writepipe", &MailS::writepipe},
};
// Has no saver of its own: SaveMailRelay writes it together with kMailRelay.
const Fields<SatS> kSat = {
    {"MailRelayAddr", &SatS::MailRelayAddr},
    {"domain", &SatS::domain},
    {"relayflag", &SatS::relayflag},
};
// The two cutoff sizes are held as text, so they are read and written as strings, without a check
// that they are numbers.
const Fields<FilterS> kMailFilter = {
    {"outcutoffsize", &FilterS::outcutoffsize},
    {"cutoffsize", &FilterS::cutoffsize},
    {"smssattype", &FilterS::smssattype},
    {"smssatnum", &FilterS::smssatnum},
};
// Misc as SaveMisc writes it ...
const Fields<MiscS> kMisc = {
    {"lat", &MiscS::lat},
    {"lon", &MiscS::lon},
    {"tau", &MiscS::tau},
    {"info", &MiscS::info},
    {"units", &MiscS::units},
    {"width", &MiscS::width},
    {"readme", &MiscS::readme},
    {"toolbarlumoapp", &MiscS::toolbarlumoapp},
    {"lumointerface", &MiscS::lumointerface},
    {"usewhitelistonsend", &MiscS::usewhitelistonsend},
    {"allowplustovrandonsend", &MiscS::allowplustovrandonsend},
};
// ... and the two values with savers of their own.
const Fields<MiscS> kMiscFlags = {
    {"hiprioritymsg", &MiscS::hiprioritymsg},
    {"numcrew", &MiscS::numcrew},
};
const Fields<GpsS> kGpsRepeater = {
    {"EnableGPS", &GpsS::EnableGPS},
    {"GPSComIn", &GpsS::GPSComIn},
    {"GSPBaud", &GpsS::GSPBaud},
    {"EnableGPSRepeaterComA", &GpsS::EnableGPSRepeaterComA},
    {"GPSComAOut", &GpsS::GPSComAOut},
    {"EnableGPSRepeaterComB", &GpsS::EnableGPSRepeaterComB},
    {"GPSComBOut", &GpsS::GPSComBOut},
    {"EnableNetRepeater", &GpsS::EnableNetRepeater},
    {"NetPort", &GpsS::NetPort},
    {"NMEADebug", &GpsS::NMEADebug},
    {"LogVsp", &GpsS::LogVsp},
    {"GPSOnTCPPort", &GpsS::GPSOnTCPPort},
    {"GPSTCPPort", &GpsS::GPSTCPPort},
    {"GPSTCPHost", &GpsS::GPSTCPHost},
};
// RunTrack is a long and so takes the last branch in ReadFields and WriteFields.
const Fields<TrackingS> kTracking = {
    {"EnableTracking", &TrackingS::EnableTracking},
    {"StampOutGoingMail", &TrackingS::StampOutGoingMail},
    {"AutomaticUpdates", &TrackingS::AutomaticUpdates},
    {"UpdateInterval", &TrackingS::UpdateInterval},
    {"FleetName", &TrackingS::FleetName},
    {"FleetPassword", &TrackingS::FleetPassword},
    {"RunTrack", &TrackingS::RunTrack},
    {"TrackAppPath", &TrackingS::TrackAppPath},
    {"StaleCutOff", &TrackingS::StaleCutOff},
};
// The one table that Load reads with explicit defaults, those of DefaultAgentInfo(), instead of a
// default-made struct.
const Fields<AgentInfo> kAgent = {
    {"Agent", &AgentInfo::Agent},
    {"AppName", &AgentInfo::AppName},
    {"CompanyName", &AgentInfo::CompanyName},
    {"Domain", &AgentInfo::Domain},
    {"RegEmail", &AgentInfo::RegEmail},
    {"RegFax", &AgentInfo::RegFax},
    {"RegTel", &AgentInfo::RegTel},
    {"RegUrl", &AgentInfo::RegUrl},
    {"SupEmail", &AgentInfo::SupEmail},
    {"SupFax", &AgentInfo::SupFax},
    {"SupTel", &AgentInfo::SupTel},
    {"SupUrl", &AgentInfo::SupUrl},
};
const Fields<BlogS> kKeelwrite = {
    {"Title", &BlogS::Title},
    {"Location", &BlogS::Location},
    {"Author", &BlogS::Author},
    {"Lat", &BlogS::Lat},
    {"Lon", &BlogS::Lon},
    {"bPos", &BlogS::bPos},
    {"bBypassTovrand", &BlogS::bBypassTovrand},
    {"InfoDlg", &BlogS::InfoDlg},
};

// Reads the listed settings of a section into values, each with its default. A protected
// password is opened (and reads as "" when it cannot be).
template <class S>
void ReadFields(CRegistryBase& reg, const char* section, const Fields<S>& fields, S& values,
                const S& defaults = S())
{
    for (const Field<S>& f : fields) {
        // The lambda is compiled once for each pointer type in the variant, and if constexpr drops
        // the branches that do not fit. The final else is the long case, so a new type in the
        // variant needs its own branch ahead of it.
        std::visit(
            [&](auto member) {
                auto& value = values.*member;
                const auto& def = defaults.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, wxString>) {
                    // The value is first read as stored, then replaced by its opened form if the
                    // key is a protected one. When the stored text cannot be turned into bytes,
                    // the replacement is skipped and the text stays as read.
                    value = reg.ReadString(section, f.key, def);
                    std::string stored;
                    if (IsProtectedSetting(section, f.key) && ToBytes(value, stored))
                        value = FromBytes(platform::secrets::UnprotectOrEmpty(stored));
                } else if constexpr (std::is_same_v<T, bool>) {
                    value = reg.ReadBool(section, f.key, def);
                } else if constexpr (std::is_same_v<T, int>) {
                    value = reg.ReadInt(section, f.key, def);
                } else {
                    value = reg.ReadLong(section, f.key, def);
                }
            },
            f.member);
    }
}

// Writes the listed settings of a section from values, in list order.
template <class S>
void WriteFields(CRegistryBase& reg, const char* section, const Fields<S>& fields, const S& values)
{
    for (const Field<S>& f : fields) {
        // Protected values are passed on in plain text here. Sealing is left to DoWriteString, so
        // that an import gets it as well.
        std::visit(
            [&](auto member) {
                const auto& value = values.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, wxString>)
                    reg.WriteString(section, f.key, value);
                else if constexpr (std::is_same_v<T, bool>)
                    reg.WriteBool(section, f.key, value);
                else if constexpr (std::is_same_v<T, int>)
                    reg.WriteInt(section, f.key, value);
                else
                    reg.WriteLong(section, f.key, value);
            },
            f.member);
    }
}

}  // namespace

CRegistry::CRegistry()
{
    // Making a CRegistry can also write to the registry, since Load stores a domain or gateway it
    // had to fill in.
    Load();
}

CRegistry::~CRegistry() = default;

void CRegistry::SetSubAccountCounter(const std::function<int()>& counter)
{
    // A later call replaces the earlier counter, and an empty function takes it away, after which
    // SaveCrewCount stores 0.
    std::lock_guard<std::mutex> hold(CounterLock());
    SubAccountCounter() = counter;
}

bool CRegistry::DoWriteString(const wxString& key, const wxString& value)
{
    // The key may be absolute or relative to the current path, so both are brought to one full
    // form before the section is cut out. With the path "/Gateway" and the key "password", full is
    // "/Gateway/password", section "Gateway" and name "password". At the root the joined "//" is
    // reduced to "/", and a key without a section gives an empty section, which matches no
    // protected setting.
    wxString full = key.StartsWith("/") ? key : GetPath() + "/" + key;
    full.Replace("//", "/");
    wxString section = full.AfterFirst('/').BeforeLast('/');
    wxString name = full.AfterLast('/');
    // An empty value is stored as it is, so clearing a password leaves an empty string and not a
    // sealed one.
    if (value.empty() || !IsProtectedSetting(section, name))
        return CRegistryBase::DoWriteString(key, value);

    std::string plain;
    // Text that does not fit one byte per character cannot be sealed. The write fails and the
    // value stored before stays.
    if (!ToBytes(value, plain))
        return false;
    // Sealing twice would break reading, because ReadFields removes a single layer and would put
    // sealed bytes into the member.
    if (platform::secrets::IsProtected(plain))  // already in its stored form
        return CRegistryBase::DoWriteString(key, value);
    std::string sealed = platform::secrets::Protect(plain);
    if (sealed.empty())
        return false;  // never store it in the clear
    return CRegistryBase::DoWriteString(key, FromBytes(sealed));
}

void CRegistry::Load()
{
    // Every value from one reading of the hive.
    platform::registry::ReadBatch batch;
    // The main ini is read before the lock is taken: its reader is not ours to hold it over.
    const AgentInfo ini = ReadMainIniAgentInfo();
    {
        // The inner block ends the hold before the checks below, because SaveMailRelay and
        // SaveGateway take the same lock and would otherwise block on it forever.
        std::lock_guard<std::mutex> hold(SettingsLock());
        ReadFields(*this, "Connection", kConnection, Connection);
        ReadFields(*this, "Mail", kMail, Mail);
        // The main ini's branding, when it names an Agent, replaces the registry's whole.
        if (!ini.Agent.empty())
            Agent = ini;
        else
            ReadFields(*this, "Agent", kAgent, Agent, DefaultAgentInfo());
        // Second half of Mail. The two lists name different members, so this read leaves what
        // kMail filled in untouched.
        ReadFields(*this, "Mail", kMailRelay, Mail);
        ReadFields(*this, "Sat", kSat, Sat);
        ReadFields(*this, "Gateway", kGateway, Gateway);
        ReadFields(*this, "MailFilter", kMailFilter, MailFilter);
        ReadFields(*this, "Misc", kMisc, Misc);
        ReadFields(*this, "Misc", kMiscFlags, Misc);
        ReadFields(*this, "GPSRepeater", kGpsRepeater, GPSRepeater);
        ReadFields(*this, "Tracking", kTracking, Tracking);
        ReadFields(*this, "Keelwrite", kKeelwrite, Keelwrite);
    }

    // The domain must be settled before the gateway, which is built from it. With an empty
    // registry and a branding Domain of "sea.example", the domain becomes "sea.example" and the
    // gateway "kelvo.sea.example".
    if (Sat.domain.empty()) {
        Sat.domain = Agent.Domain;
        if (Sat.domain.empty())
            Sat.domain = ReadMainIniDomain();
        SaveMailRelay();
    }
    // Only an empty gateway is filled in. Once stored it is kept, so a later change of the domain
    // does not alter it.
    if (Gateway.gateway.empty()) {
        Gateway.gateway = wxString::Format("kelvo.%s", Sat.domain);
        SaveGateway();
    }
}

void CRegistry::SaveGateway()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteFields(*this, "Gateway", kGateway, Gateway);
}

void CRegistry::SaveConnection()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteFields(*this, "Connection", kConnection, Connection);
}

void CRegistry::SaveMail()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteFields(*this, "Mail", kMail, Mail);
}

void CRegistry::SaveMailRelay()
{
    // Both sections are written under one hold, so no other saver in this process can write
    // between them.
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteFields(*this, "Mail", kMailRelay, Mail);
    WriteFields(*this, "Sat", kSat, Sat);
}

void CRegistry::SaveMailFilter()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteFields(*this, "MailFilter", kMailFilter, MailFilter);
}

void CRegistry::SaveMisc()
{
    // The priority flag and the crew count are left out so that an older snapshot saving its Misc
    // section does not put back old values for them. They are written by SetHighPriority,
    // ClearHighPriority and SaveCrewCount.
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteFields(*this, "Misc", kMisc, Misc);
}

void CRegistry::SaveGpsRepeater()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteFields(*this, "GPSRepeater", kGpsRepeater, GPSRepeater);
}

void CRegistry::SaveTracking()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteFields(*this, "Tracking", kTracking, Tracking);
}

void CRegistry::SaveAgent()
{
    // Agent may have come from the main ini. Saving then copies that branding into the registry,
    // where a later load finds it if the ini no longer names an Agent.
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteFields(*this, "Agent", kAgent, Agent);
}

void CRegistry::SaveBlogInfo()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteFields(*this, "Keelwrite", kKeelwrite, Keelwrite);
}

void CRegistry::SaveAll()
{
    // The lock is not taken here, since each saver takes it for itself. Another thread's save can
    // therefore fall between two sections. The two kMiscFlags values are not written by this
    // sequence.
    SaveAgent();
    SaveConnection();
    SaveMailFilter();
    SaveGateway();
    SaveGpsRepeater();
    SaveMail();
    SaveMisc();
    SaveBlogInfo();
    SaveMailRelay();
    SaveTracking();
    Flush();
}

void CRegistry::SetHighPriority()
{
    std::lock_guard<std::mutex> hold(SettingsLock());
    Misc.hiprioritymsg = true;
    // Writes this one value alone, so other unsaved changes to Misc stay in memory.
    WriteBool("Misc", "hiprioritymsg", true);
}

void CRegistry::ClearHighPriority()
{
    Misc.hiprioritymsg = false;
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteBool("Misc", "hiprioritymsg", false);
}

void CRegistry::SaveCrewCount()
{
    // The counter is copied under its lock and called with no lock held. It may thus take its
    // time, construct a CRegistry or install another counter without blocking on a lock this
    // method holds.
    std::function<int()> counter;
    {
        std::lock_guard<std::mutex> hold(CounterLock());
        counter = SubAccountCounter();
    }
    Misc.numcrew = counter ? counter() : 0;
    std::lock_guard<std::mutex> hold(SettingsLock());
    WriteInt("Misc", "numcrew", Misc.numcrew);
}

bool CRegistry::ExportToFile(const wxString& path)
{
    // Saving first puts the members' current values into the registry, including changes no saver
    // has written yet.
    SaveAll();
    return ExportToFileWithout(path, IsPasswordSetting);
}

bool CRegistry::ImportFromFile(const wxString& path)
{
    // The order matters: saving after the import would write the members' old values over the
    // imported ones. For the same reason, call Load before using a saver on this object again, as
    // its members still hold the settings from before the import.
    SaveAll();
    return CRegistryBase::ImportFromFile(path);
}

wxString CRegistry::GetAppName() const
{
    return Agent.AppName.empty() ? wxString("Kelvo") : Agent.AppName;
}
