// A station whose gateway is the simulator (account "bob", password "pw", host name "sim" in
// the net ini), and one whose dial-up entry "Satphone" is a simulated modem link as well: the
// common ground of the gateway session, dial-up and link tests.
#pragma once

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/init.h"
#include "kelvo/core/registry.h"
#include "kelvo/transfer/statusnotifier.h"
#include "platform/dialup/dialup.h"
#include "platform/dialup/phonebook.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/gateway/gatewaysimulator.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gatewaytest {

// The text of a caught socket exception, which is deleted.
inline std::string Text(CBlockingSocketException* e)
{
    char buf[4096];
    e->GetErrorMessage(buf, sizeof buf);
    delete e;
    return buf;
}

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageBoxScript::Install([](const std::string& f) { ADD_FAILURE() << f; });
        CInit::Configure(kelvo::test::TempPath("spool"));
        kelvo::test::WriteFile(CInit::GetNetIniPath(), "[HOSTS]\r\nsim=127.0.0.1\r\n");
        sim.AddAccount("bob", "pw");
        ASSERT_TRUE(sim.Start());
    }

    void TearDown() override
    {
        sim.Stop();
        CStatusNotifier::Close();
        MessageBoxScript::CheckDone();
    }

    // Points the settings at the simulator: account bob, time-outs of 2 seconds.
    void SetGateway(CRegistry& reg) const
    {
        reg.Gateway.username = "bob";
        reg.Gateway.password = "pw";
        reg.Gateway.gateway = "sim";
        reg.Gateway.xport = sim.Port();
        reg.Gateway.xfer_timeout = 2;
        reg.Gateway.connection_timeout = 2;
    }

    kelvo::testkit::GatewaySimulator sim;
};

class SatphoneTest : public GatewayTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GatewayTest::SetUp());
        entry.name = "Satphone";
        entry.link = "simulated";
        entry.phoneNumber = "0088160000";
        entry.stepDelayMs = 1;
        ASSERT_TRUE(platform::dialup::Phonebook::Write(entry));
    }

    void RewriteEntry(void (*change)(platform::dialup::PhonebookEntry&))
    {
        change(entry);
        ASSERT_TRUE(platform::dialup::Phonebook::Write(entry));
    }

    // The dial-up connections that are up (99 when they cannot be listed).
    static size_t DialupCount()
    {
        std::vector<RASCONNA> list(64);
        list[0].dwSize = sizeof(RASCONNA);
        DWORD cb = static_cast<DWORD>(list.size() * sizeof(RASCONNA)), count = 0;
        return RasEnumConnectionsA(list.data(), &cb, &count) == 0 ? count : 99;
    }

    platform::dialup::PhonebookEntry entry;
};

}  // namespace gatewaytest
