// A running program in the test process: a KelvoApp made the application object for the test
// (the test main's own application object is put back afterwards), with its program and spool
// folders in the test's folder, the local servers on free loopback ports, and a gateway
// simulator that the settings point the transfers at.
#pragma once

#include "kelvo/app/kelvoapp.h"
#include "kelvo/app/kelvoframe.h"
#include "kelvo/core/init.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/registrybase.h"
#include "kelvo/servers/localserver.h"
#include "kelvo/servers/pop3server.h"
#include "kelvo/servers/smtpserver.h"
#include "platform/common/root.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/gateway/gatewaysimulator.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/toplevel.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace apptest {

using kelvo::test::PumpUntil;
using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The idle handling that the test main's application asked for runs under it: the
        // toolkit's idle source is owned by the application that added it.
        kelvo::test::PumpPending();
        m_previous = wxApp::GetInstance();
        app = new KelvoApp;
        wxApp::SetInstance(app);
        app->SetAppName(KelvoApp::AppName);
        app->SetVendorName(KelvoApp::VendorName);
        CRegistryBase::SetRootNames("", "");
        app->SetLogMonitorInterval(50);

        program = TempPath("program");
        spool = program + "/spool";
        platform::MakeDirs(spool);
        setenv("MYAPPDIR", program.c_str(), 1);
        WriteSpool(spool);

        LocalServerOptions options;
        options.listenAddress = "127.0.0.1";
        SetLocalServerOptions(options);

        sim.AddAccount("bob", "builder");
        ASSERT_TRUE(sim.Start());
        Settings([](CRegistry&) {});
    }

    void TearDown() override
    {
        Stop();
        sim.Stop();
        app->OnExit();
        delete app;
        app = nullptr;
        wxApp::SetInstance(m_previous);
        unsetenv("MYAPPDIR");
        SetLocalServerOptions(LocalServerOptions());
    }

    // The files an installed spool folder starts with.
    static void WriteSpool(const std::string& folder)
    {
        platform::MakeDirs(folder);
        WriteFile(folder + "/Kelvo.Ini",
                  "[All]\r\nInboxName=OutBox\r\nTmpDir=tmp\r\nAppLog=kelvo.log\r\n"
                  "Users=users.ini\r\nAlias=alias.ini\r\nMailingList=lists.ini\r\n"
                  "[POP3]\r\nPasswords=passwd.ini\r\nPopLog=pop3.log\r\n"
                  "[SMTP]\r\nSMTPLog=smtp.log\r\n[VSP]\r\nVSPLog=vsp.log\r\n");
        WriteFile(folder + "/Net.Ini", "[HOSTS]\r\nsim=127.0.0.1\r\n");
    }

    // Changes the settings the way the settings dialog saves them.
    void Settings(const std::function<void(CRegistry&)>& change)
    {
        CRegistry r;
        r.Gateway.username = "bob";
        r.Gateway.password = "builder";
        r.Gateway.realname = "Bob Builder";
        r.Gateway.gateway = "sim";
        r.Gateway.xport = sim.Port();
        r.Gateway.xfer_timeout = 5;
        r.Gateway.connection_timeout = 5;
        r.Connection.type = 1;
        r.Sat.domain = "ship.example";
        r.Mail.pop3port = 0;
        r.Mail.smtpport = 0;
        r.MailFilter.outcutoffsize = "100000";
        change(r);
        r.SaveGateway();
        r.SaveConnection();
        r.SaveMail();
        r.SaveMailRelay();
        r.SaveMailFilter();
        r.SaveMisc();
        r.SaveTracking();
    }

    // Starts the program with the given command-line words; true when it runs.
    bool Start(const std::vector<std::string>& args = {})
    {
        bool ok = app->Start(program + "/kelvo", args);
        if (ok) {
            frame = app->GetFrame();
            PumpUntil([&] {
                return !app->GetPop3Server()->GetPort().empty() &&
                       !app->GetSmtpServer()->GetPort().empty();
            });
        }
        return ok;
    }

    // Ends the program as Exit does, and waits until its window is gone.
    void Stop()
    {
        if (app && app->GetFrame())
            app->Kill();
        frame = nullptr;
        PumpUntil([] { return wxTopLevelWindows.empty(); });
    }

    // The commands the gateway received that begin with word.
    std::vector<std::string> Commands(const std::string& word) const { return sim.Commands(word); }

    // Posts a command event to the main window as a worker thread does.
    void Post(int id, long value = 0)
    {
        wxCommandEvent* event = new wxCommandEvent(wxEVT_MENU, id);
        event->SetExtraLong(value);
        frame->GetEventHandler()->QueueEvent(event);
    }

    KelvoApp* app = nullptr;
    CKelvoFrame* frame = nullptr;
    std::string program;
    std::string spool;
    kelvo::testkit::GatewaySimulator sim;

private:
    wxAppConsole* m_previous = nullptr;
};

}  // namespace apptest
