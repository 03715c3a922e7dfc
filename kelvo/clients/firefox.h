// CFirefox: web browsing with Firefox on the service's own profile "profile.Lumo", whose
// offline preference is switched for the chosen mode. The program is found through the
// service's key (HKEY_LOCAL_MACHINE\Software\Lumo, value "Path"), the Mozilla Firefox key, or
// PATH (see CMozillaBase).
#pragma once

#include "kelvo/clients/lumo.h"
#include "kelvo/clients/mozillabase.h"

class CFirefox : public CLumo, public CMozillaBase {
public:
    explicit CFirefox(CLumoThread* thread);
    ~CFirefox() override;

    bool RunOffline(std::string& message) override;
    bool SetOffline(bool online) override;
    bool RunOnline(std::string& message) override;
    bool IsUsable() override;
};
