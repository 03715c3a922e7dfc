#include "kelvo/core/agentinfo.h"

#include <mutex>

namespace {

std::mutex& ReaderLock()
{
    static std::mutex lock;
    return lock;
}

MainIniBrandingReader& InstalledReader()
{
    static MainIniBrandingReader reader;
    return reader;
}

MainIniBrandingReader CurrentReader()
{
    std::lock_guard<std::mutex> hold(ReaderLock());
    return InstalledReader();
}

}  // namespace

const AgentInfo& DefaultAgentInfo()
{
    static const AgentInfo branding = [] {
        AgentInfo a;
        a.Agent = "QTK";
        a.AppName = "Kelvo";
        a.CompanyName = "Brenmoor, LLC";
        a.Domain = "qtkmail.example";
        a.RegEmail = "register@qtkmail.example";
        a.RegFax = "+1 555 0101";
        a.RegTel = "+1 555 0100";
        a.RegUrl = "http://www.qtkmail.example/register";
        a.SupEmail = "support@qtkmail.example";
        a.SupFax = "+1 555 0111";
        a.SupTel = "+1 555 0110";
        a.SupUrl = "http://www.qtkmail.example/support";
        return a;
    }();
    return branding;
}

void SetMainIniBrandingReader(const MainIniBrandingReader& reader)
{
    std::lock_guard<std::mutex> hold(ReaderLock());
    InstalledReader() = reader;
}

AgentInfo ReadMainIniAgentInfo()
{
    MainIniBrandingReader reader = CurrentReader();
    return reader.agent ? reader.agent() : AgentInfo();
}

wxString ReadMainIniDomain()
{
    MainIniBrandingReader reader = CurrentReader();
    return reader.domain ? reader.domain() : wxString();
}
