// The service's branding record and the way the settings snapshot reaches the main ini's copy
// of it.
//
// CRegistry::Load takes the branding from the main ini's [Agent] section when that section
// names an Agent, else from the registry's Agent section; when the mail domain is still empty
// after that, it falls back to the main ini's [All] Domain0. The snapshot does not open the
// ini itself: whoever owns the main ini installs a reader once at start-up (a test installs
// its own). Without a reader the main ini counts as naming no Agent and giving no domain.
#pragma once

#include <wx/string.h>

#include <functional>

struct AgentInfo {
    wxString Agent;
    wxString AppName;
    wxString CompanyName;
    wxString Domain;
    wxString RegEmail;
    wxString RegFax;
    wxString RegTel;
    wxString RegUrl;
    wxString SupEmail;
    wxString SupFax;
    wxString SupTel;
    wxString SupUrl;
};

// The deployment's branding: the defaults of the registry's Agent section. Its Domain is the
// service's mail domain, which other defaults (the main ini's Domain0, the gateway host) follow.
const AgentInfo& DefaultAgentInfo();

// What the main ini says about branding.
struct MainIniBrandingReader {
    // The twelve [Agent] keys of the main ini, each "" when absent.
    std::function<AgentInfo()> agent;
    // [All] Domain0 of the main ini, with the ini's own default when absent.
    std::function<wxString()> domain;
};

// Installs the reader (replacing any earlier one); an empty member reads as nothing set.
void SetMainIniBrandingReader(const MainIniBrandingReader& reader);

// The main ini's [Agent] record through the installed reader; all empty without one.
AgentInfo ReadMainIniAgentInfo();

// The main ini's [All] Domain0 through the installed reader; "" without one.
wxString ReadMainIniDomain();
