// What the settings pages' GUI tests share: a spool folder with the ini files of the local
// servers, a stored account, the mail clients' settings files, a hidden frame to hold a page,
// the registry hive and the files as bytes (to show that a refusal or Cancel wrote nothing),
// and the log captured (to show that no password reaches it).
#pragma once

#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "platform/common/root.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/folderentries.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/checkbox.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace settingstest {

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

class LogCapture : public wxLog {
public:
    std::string text;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        text += ToLatin1(msg) + "\n";
    }
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        spool = std::getenv("KELVO_SPOOL_DIR");
        CInit::Configure(spool);
        StoreAccount();
        frame = new wxFrame(nullptr, wxID_ANY, "pages");
        m_old = wxLog::SetActiveTarget(&log);
    }

    // The files of an installed spool folder and skipper's account, stored and made the local
    // user, as every test starts.
    void StoreAccount()
    {
        WriteFile(spool + "/Kelvo.Ini",
                  "[All]\r\nInboxName=OutBox\r\nTmpDir=tmp\r\nUsers=users.ini\r\n"
                  "[POP3]\r\nPasswords=passwd.ini\r\n");
        WriteFile(spool + "/Net.Ini", "[HOSTS]\r\nMain=10.0.0.1\r\nBackup=10.0.0.2\r\n");
        WriteFile(spool + "/scribe.ini", "[Properties]\r\nUser=skipper\r\n");
        platform::MakeDirs(spool + "/profile.Tarpo");
        WriteFile(spool + "/profile.Tarpo/prefs.js",
                  "user_pref(\"mail.server.server2.userName\", \"skipper\");\n"
                  "user_pref(\"mail.identity.id1.fullName\", \"Jo Skipper\");\n");
        std::remove((spool + "/passwd.ini").c_str());
        std::remove((spool + "/users.ini").c_str());
        {
            CRegistry r;
            r.Gateway.username = "skipper";
            r.Gateway.password = "oldsecret";
            r.Gateway.realname = "Jo Skipper";
            r.Gateway.gateway = "Main";
            r.Gateway.xport = 2323;
            r.Gateway.is_password = false;
            r.Gateway.set_password.clear();
            r.Sat.domain = "sat.example";
            r.SaveGateway();
            r.SaveMailRelay();
        }
        CInit().AddUser("skipper", "oldsecret");
    }

    void TearDown() override
    {
        wxLog::SetActiveTarget(m_old);
        frame->Destroy();
        kelvo::test::PumpPending();
    }

    // Every file that a save may change, as bytes: the registry hives, the local servers'
    // ini files, the mail clients' settings and the address list.
    std::map<std::string, std::string> Stored() const
    {
        std::map<std::string, std::string> files;
        std::string platformRoot = std::getenv("KELVO_PLATFORM_ROOT");
        for (const std::string& name : kelvo::test::FolderEntries(platformRoot))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".reg") == 0)
                files[name] = ReadFile(platformRoot + "/" + name);
        for (const char* name : {"passwd.ini", "users.ini", "scribe.ini", "profile.Tarpo/prefs.js",
                                 "tarpofilt.dat"})
            files[name] = ReadIfThere(spool + "/" + name);
        return files;
    }

    // A file's bytes, "(missing)" when there is none.
    static std::string ReadIfThere(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return "(missing)";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::string Password(const std::string& user)
    {
        std::string password;
        return CInit().LookupPassword(user, password) ? password : std::string("(none)");
    }

    std::string spool;
    wxFrame* frame = nullptr;
    LogCapture log;

private:
    wxLog* m_old = nullptr;
};

inline void Type(wxWindow& parent, int id, const wxString& text)
{
    kelvo::test::SetText(parent, id, text);
}

// The value of key in [section] of an ini file's bytes, "(none)" when it is not there.
inline std::string IniValue(const std::string& ini, const std::string& section, const std::string& key)
{
    size_t start = ini.find("[" + section + "]\r\n");
    if (start == std::string::npos)
        return "(none)";
    size_t end = ini.find("\r\n[", start);
    std::string body = ini.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = body.find("\r\n" + key + "=");
    if (at == std::string::npos)
        return "(none)";
    at += key.size() + 3;
    return body.substr(at, body.find("\r\n", at) - at);
}

// Ticks or clears a check box and sends its click event, as the user does.
inline void Tick(wxWindow& parent, int id, bool on)
{
    wxCheckBox* box = kelvo::test::Control<wxCheckBox>(parent, id);
    ASSERT_NE(nullptr, box) << id;
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(event);
}

}  // namespace settingstest
