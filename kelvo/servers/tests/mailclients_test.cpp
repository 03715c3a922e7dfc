// Real e-mail clients against the local servers: each sends mail in through the SMTP server and
// reads it back through the POP3 server, and the files of the outbox and the mailboxes are
// compared byte for byte with the mail file layout.
#include "mailserver_fixture.h"

#include <wx/init.h>

#include <sys/stat.h>

namespace {

// Built before main runs and torn down after it, so wxWidgets is initialised for the whole run of
// the tests.
wxInitializer g_wx;

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using mailtest::MailFiles;

// Every client below introduces itself as "deck", each by an option of its own, so this one line
// fits all the stored files. The byte for byte comparisons hold only while the server stamps its
// mail with kDate.
const std::string kEnvelopeTail = std::string("Received: from deck by ship.example (QTK Kelvo Smtp 2.34) ; ") +
                                  mailtest::kDate + "\r\n";

// Starts both servers on the same station for each test, after the crew has been added. The ports
// are kept as text because they go straight into command lines.
class MailClientsTest : public mailtest::MailServerTest {
protected:
    void SetUp() override
    {
        MailServerTest::SetUp();
        station.AddCrew();
        smtpPort = StartSmtp();
        popPort = StartPop3();
    }

    // The single file of a folder and its name.
    std::string Only(const std::string& folder, std::string* name = nullptr)
    {
        // EXPECT rather than ASSERT, because ASSERT may only be used in functions that return
        // void. An empty folder yields an empty string and leaves name alone, so the caller's
        // comparison normally fails as well, and files[0] is not read from an empty list.
        std::vector<std::string> files = MailFiles(folder);
        EXPECT_EQ(1u, files.size()) << folder;
        if (files.empty())
            return std::string();
        if (name)
            *name = files[0];
        return ReadFile(folder + "/" + files[0]);
    }

    // Runs a command and expects it to succeed; its output.
    std::string Must(const std::string& command)
    {
        std::string out;
        // A failing command marks the test as failed and shows its output, which is still
        // returned, so the checks after it run too.
        int status = mailtest::Run(command, &out);
        EXPECT_EQ(0, status) << command << "\n" << out;
        return out;
    }

    std::string smtpPort;
    std::string popPort;
};

TEST_F(MailClientsTest, PythonSmtplibAndPoplib)
{
    // SMTP doubles a dot that starts a line, so ".starts" travels as "..starts" and the lone "."
    // as "..". The server has to store the lines with the extra dot taken off again, and the lone
    // dot of the text must not end the message.
    const std::string message = "From: bob@ship.example\r\nTo: Alice@ship.example\r\nSubject: python\r\n\r\n"
                                "Hello Alice.\r\n.starts with a dot\r\n..two dots\r\n.\r\nend\r\n";
    WriteFile(TempPath("msg.eml"), message);
    WriteFile(TempPath("send.py"),
              "import smtplib, sys\n"
              "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), local_hostname='deck', timeout=20)\n"
              "s.sendmail('bob@ship.example', ['Alice@ship.example', 'joe@far.example'],\n"
              "           open(sys.argv[2], 'rb').read())\n"
              "print(s.quit()[0])\n");
    // 221 is the reply code to QUIT. A message is delivered before the client's next command is
    // read, so once the client has this reply the folders can be checked without waiting.
    EXPECT_EQ("221\n", Must(mailtest::Python() + " " + TempPath("send.py") + " " + smtpPort + " " + TempPath("msg.eml")));

    const std::string returnPath = "Return-Path: <bob@ship.example>\r\n";
    std::string name;
    // The queued file names only the recipient still to be served; Alice's copy keeps the line
    // with both, as it was before delivery.
    EXPECT_EQ("Forward-Path: <joe@far.example>\r\n" + returnPath + kEnvelopeTail + message,
              Only(station.Outbox(), &name));
    std::string mailbox = "Forward-Path: <Alice@ship.example>,<joe@far.example>\r\n" + returnPath +
                          kEnvelopeTail + message;
    std::string copyName;
    EXPECT_EQ(mailbox, Only(station.Mailbox("Alice"), &copyName));
    EXPECT_EQ(name, copyName);

    // Read back: RETR first, straight after login.
    WriteFile(TempPath("read.py"),
              "import poplib, sys\n"
              "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
              "p.user('alice'); p.pass_('wonder')\n"
              "out = sys.stdout.buffer\n"
              "for line in p.retr(1)[1]: out.write(b'R ' + line + b'\\n')\n"
              "out.write(b'S %d %d\\n' % p.stat())\n"
              "for line in p.list()[1]: out.write(b'L ' + line + b'\\n')\n"
              "for line in p.uidl()[1]: out.write(b'U ' + line + b'\\n')\n"
              "out.write(b'U1 ' + p.uidl(1) + b'\\n')\n"
              "for line in p.top(1, 1)[1]: out.write(b'T ' + line + b'\\n')\n"
              "out.write(b'D ' + p.dele(1) + b'\\n')\n"
              "out.write(b'Q ' + p.quit() + b'\\n')\n");
    std::string expected;
    size_t start = 0;
    // poplib hands out lines without their CRLF and with doubled dots undone, so the expected
    // output is the stored text cut at each CRLF. The text must end with CRLF: otherwise find
    // returns npos, end + 2 wraps round to 1 and the loop never ends.
    while (start < mailbox.size()) {
        size_t end = mailbox.find("\r\n", start);
        expected += "R " + mailbox.substr(start, end - start) + "\n";
        start = end + 2;
    }
    expected += "R \n";  // the empty line before the final dot
    // Cuts off the five characters of ".Mail": the unique id is the file's name without its
    // ending.
    std::string id = name.substr(0, name.size() - 5);
    // STAT and LIST give the size of the file itself, without the extra empty line that RETR
    // sends.
    std::string size = std::to_string(mailbox.size());
    expected += "S 1 " + size + "\nL 1 " + size + "\nU 1 " + id + "\nU1 +OK 1 " + id + "\n";
    size_t headerEnd = mailbox.find("\r\n\r\n");
    start = 0;
    // headerEnd is where the CRLF of the last header line starts, so the loop still takes that
    // line and then stops, as start becomes headerEnd + 2. The empty line and the single body line
    // that TOP 1 1 asks for are added after it.
    while (start <= headerEnd) {
        size_t end = mailbox.find("\r\n", start);
        expected += "T " + mailbox.substr(start, end - start) + "\n";
        start = end + 2;
    }
    expected += "T \nT Hello Alice.\nD +OK message 1 deleted.\n"
                "Q +OK ship.example POP3 service closing (0 msgs left), thank you.\n";
    EXPECT_EQ(expected, Must(mailtest::Python() + " " + TempPath("read.py") + " " + popPort));
    EXPECT_TRUE(MailFiles(station.Mailbox("Alice")).empty());
}

TEST_F(MailClientsTest, CurlUploadsAndReads)
{
    const std::string message = "Subject: curl\r\nTo: bob+kid@ship.example\r\n\r\nfirst line\r\n.dotted\r\nlast\r\n";
    WriteFile(TempPath("msg.txt"), message);
    // curl takes the name it introduces itself with from the path of the URL, here "deck";
    // --noproxy keeps a proxy set in the environment out of the way.
    Must("curl -sS --noproxy '*' --max-time 20 smtp://127.0.0.1:" + smtpPort +
         "/deck --mail-from bob@ship.example --mail-rcpt bob+kid@ship.example --upload-file " +
         TempPath("msg.txt"));
    EXPECT_TRUE(MailFiles(station.Outbox()).empty());
    std::string name;
    std::string stored = "Forward-Path: <bob+kid@ship.example>\r\nReturn-Path: <bob@ship.example>\r\n" +
                         kEnvelopeTail + message;
    // The "+" of the address becomes a folder level: mail for bob+kid lies in bob/kid, not among
    // bob's own files.
    EXPECT_EQ(stored, Only(station.Mailbox("bob/kid"), &name));
    std::string id = name.substr(0, name.size() - 5);

    const std::string pop = "curl -sS --noproxy '*' --max-time 20 --user bob+kid:small pop3://127.0.0.1:" + popPort;
    EXPECT_EQ("1 " + std::to_string(stored.size()) + "\r\n", Must(pop + "/"));
    // RETR sends one empty line more than the file holds. TOP, checked below, does not: the + 4
    // there takes in the last header's line end and the empty line, nothing more.
    EXPECT_EQ(stored + "\r\n", Must(pop + "/1"));
    EXPECT_EQ("1 " + id + "\r\n", Must(pop + " -X UIDL"));
    EXPECT_EQ(stored.substr(0, stored.find("\r\n\r\n") + 4), Must(pop + " -X 'TOP 1 0'"));
    EXPECT_EQ(1u, MailFiles(station.Mailbox("bob/kid")).size());  // reading deletes nothing
}

TEST_F(MailClientsTest, SwaksSendsAndMpopKeepsByUidl)
{
    const std::string message = "Subject: swaks\r\nFrom: joe@far.example\r\n\r\nahoy\r\n..\r\nbye\r\n";
    // swaks ends the data with its own line end.
    WriteFile(TempPath("msg.eml"), message.substr(0, message.size() - 2));
    // The same mail sent twice must give two files, and so two unique ids for mpop to tell apart.
    for (int i = 0; i < 2; ++i)
        Must("swaks --server 127.0.0.1 --port " + smtpPort +
             " --helo deck --from joe@far.example --to bob@ship.example --data " + TempPath("msg.eml") +
             " --timeout 20");
    std::vector<std::string> files = MailFiles(station.Mailbox("bob"));
    ASSERT_EQ(2u, files.size());
    std::string stored = "Forward-Path: <bob@ship.example>\r\nReturn-Path: <joe@far.example>\r\n" +
                         kEnvelopeTail + message;
    for (const std::string& f : files)
        EXPECT_EQ(stored, ReadFile(station.Mailbox("bob") + "/" + f));
    EXPECT_TRUE(MailFiles(station.Outbox()).empty());

    // --keep=on leaves the mail on the server and --only-new=on skips the ids listed in the uidls
    // file, which both runs share. --received-header=off stops mpop from adding a header of its
    // own.
    const std::string mpop = "mpop --host=127.0.0.1 --port=" + popPort +
                             " --auth=user --user=bob --passwordeval='echo builder' --tls=off"
                             " --keep=on --only-new=on --received-header=off --timeout=20 --uidls-file=" +
                             TempPath("uidls") + " --delivery=mbox," + TempPath("mbox");
    Must(mpop);
    // The mbox file has bare LF line ends, so the searches below use "\n" where the stored files
    // have CRLF.
    std::string mbox = ReadFile(TempPath("mbox"));
    // mbox quoting turns "From " lines into ">From "; none here. Each message once, as stored.
    size_t first = mbox.find("Forward-Path: <bob@ship.example>\n");
    ASSERT_NE(std::string::npos, first);
    EXPECT_NE(std::string::npos, mbox.find("Forward-Path: <bob@ship.example>\n", first + 1));
    EXPECT_NE(std::string::npos, mbox.find("\n\nahoy\n..\nbye\n"));
    std::string uidls = ReadFile(TempPath("uidls"));
    for (const std::string& f : files)
        EXPECT_NE(std::string::npos, uidls.find(f.substr(0, f.size() - 5))) << uidls;

    // Kept on the server and known by their unique ids: a second run fetches nothing.
    Must(mpop);
    // mpop appends what it fetches to the mbox, so a mail taken a second time would make the file
    // longer.
    EXPECT_EQ(mbox, ReadFile(TempPath("mbox")));
    EXPECT_EQ(files, MailFiles(station.Mailbox("bob")));
}

TEST_F(MailClientsTest, FetchmailCollectsAndKeeps)
{
    const std::string message = "Subject: fetch\r\n\r\nbody line\r\n.hidden dot\r\n";
    WriteFile(TempPath("msg.eml"), message);
    WriteFile(TempPath("send.py"),
              "import smtplib, sys\n"
              "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), local_hostname='deck', timeout=20)\n"
              "s.sendmail('joe@far.example', ['Alice@ship.example'], open(sys.argv[2], 'rb').read())\n"
              "s.quit()\n");
    Must(mailtest::Python() + " " + TempPath("send.py") + " " + smtpPort + " " + TempPath("msg.eml"));
    std::string stored = "Forward-Path: <Alice@ship.example>\r\nReturn-Path: <joe@far.example>\r\n" +
                         kEnvelopeTail + message;
    EXPECT_EQ(stored, Only(station.Mailbox("Alice")));

    const std::string fetchmail =
        mailtest::FetchmailCommand(popPort, "Alice", "wonder", TempPath("fetched"));
    Must(fetchmail);
    std::string fetched = ReadFile(TempPath("fetched"));
    // Looked for in pieces rather than compared whole, which leaves room for header lines that
    // fetchmail adds. The line ends are bare LF here too.
    EXPECT_NE(std::string::npos, fetched.find("Forward-Path: <Alice@ship.example>\n"));
    EXPECT_NE(std::string::npos, fetched.find("\n\nbody line\n.hidden dot\n"));
    // The second run finds the message known by its unique id and fetches it no more.
    mailtest::Run(fetchmail);
    // The second run's exit status is not checked, because fetchmail exits with 1 when it finds no
    // new mail. The unchanged file is the proof.
    EXPECT_EQ(fetched, ReadFile(TempPath("fetched")));
    EXPECT_EQ(1u, MailFiles(station.Mailbox("Alice")).size());
}

}  // namespace
