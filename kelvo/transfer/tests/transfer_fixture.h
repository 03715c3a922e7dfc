// A station with a gateway: the mail servers' station (spool folder, users, ini files), the
// gateway simulator with an account for every local user, the settings that point the gateway
// session at it, and one transfer attempt made the way the transfer thread makes it.
#pragma once

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/latin1.h"
#include "kelvo/servers/tests/mailserver_fixture.h"
#include "kelvo/transfer/mailpro.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/gateway/gatewaysimulator.h"

#include <map>
#include <random>
#include <set>

namespace transfertest {

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using kelvo::testkit::GatewaySimulator;
using kelvo::testkit::SimFaults;
using kelvo::testkit::SimMessage;
using kelvo::testkit::SimUpload;

// Bytes that bzip2 cannot shrink, so compressed sizes follow the mail sizes.
inline std::string Noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// A mail as a mail client writes it, with a body of size printable bytes.
inline std::string Message(const std::string& from, const std::string& to, const std::string& subject,
                           size_t size = 100, unsigned seed = 1)
{
    std::string body;
    std::mt19937 rng(seed);
    while (body.size() < size) {
        for (int i = 0; i < 76 && body.size() < size; ++i)
            body += static_cast<char>('!' + rng() % 90);
        body += "\r\n";
    }
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\n\r\n" + body;
}

// The uploads the gateway took: name -> bytes (a name taken twice fails the test).
inline std::map<std::string, std::string> Uploaded(const GatewaySimulator& sim)
{
    std::map<std::string, std::string> files;
    for (const SimUpload& u : sim.Uploads()) {
        EXPECT_EQ(0u, files.count(u.name)) << u.name << " arrived twice";
        files[u.name] = u.data;
    }
    return files;
}

class TransferTest : public mailtest::MailServerTest {
protected:
    void SetUp() override
    {
        MailServerTest::SetUp();
        MessageBoxScript::Install([](const std::string& f) { ADD_FAILURE() << f; });
        station.AddUser("bob", "builder");
        station.AddUser("Alice", "wonder");
        station.AddUser("Postmaster", "post");
        sim.AddAccount("bob", "builder");
        sim.AddAccount("Alice", "wonder");
        ASSERT_TRUE(sim.Start());
        WriteFile(CInit::GetNetIniPath(), "[HOSTS]\r\nsim=127.0.0.1\r\n");
        Settings([](CRegistry&) {});
        platform::MakeDirs(station.Outbox());
    }

    void TearDown() override
    {
        sim.Stop();
        MessageBoxScript::CheckDone();
        MailServerTest::TearDown();
    }

    template <typename Change>
    void Settings(Change change)
    {
        CRegistry r;
        r.Gateway.username = "bob";
        r.Gateway.password = "builder";
        r.Gateway.gateway = "sim";
        r.Gateway.xport = sim.Port();
        r.Gateway.xfer_timeout = 5;
        r.Gateway.connection_timeout = 5;
        r.Connection.type = 1;
        r.MailFilter.outcutoffsize = "100000";
        change(r);
        r.SaveGateway();
        r.SaveConnection();
        r.SaveMail();
        r.SaveMailRelay();
        r.SaveMailFilter();
        r.SaveMisc();
    }

    // One attempt as the transfer thread makes it; true when it succeeded. error receives the
    // failure's text.
    bool Attempt(std::string* error = nullptr) { return AttemptWith<CMailPro>(error, true); }

    // One attempt with a session of type Session, its connection recorded at the end when
    // record is set.
    template <typename Session>
    bool AttemptWith(std::string* error, bool record)
    {
        std::string text;
        bool ok = true;
        {
            Session session(nullptr, false);
            try {
                session.Connect();
                session.SendOutgoing();
                session.ReceiveIncoming();
                session.SendBye();
            } catch (CBlockingSocketException* e) {
                char buf[4096];
                e->GetErrorMessage(buf, sizeof buf);
                text = buf;
                delete e;
                ok = false;
            } catch (int code) {
                text = "login refused (" + std::to_string(code) + ")";
                ok = false;
            }
            if (record)
                session.RecordConnection();
        }
        if (error)
            *error = text;
        // The gateway has seen the end of the session before the test looks at it.
        sim.WaitUntil([&] { return sim.ConnectionsOpen() == 0; }, 5000);
        return ok;
    }

    std::string Log() const { return ReadFile(station.spool + "/kelvo.log"); }
    std::string Tmp(const std::string& name) const { return station.spool + "/tmp/" + name; }

    // Writes a mail into the outbox as the SMTP server queues it.
    std::string Queue(const std::string& name, const std::string& to, const std::string& message)
    {
        std::string path = station.Outbox() + "/" + name;
        WriteFile(path, "Forward-Path: <" + to + ">\r\nReturn-Path: <bob@ship.example>\r\n"
                        "Received: from deck\r\n" + message);
        return path;
    }

    // The commands the gateway received that begin with word.
    std::vector<std::string> Commands(const std::string& word) const { return sim.Commands(word); }

    // The contents of a mailbox's messages, as a multiset.
    std::multiset<std::string> MailboxContents(const std::string& mailbox) const
    {
        std::multiset<std::string> out;
        for (const std::string& name : mailtest::MailFiles(station.Mailbox(mailbox)))
            out.insert(ReadFile(station.Mailbox(mailbox) + "/" + name));
        return out;
    }

    GatewaySimulator sim;
};

}  // namespace transfertest
