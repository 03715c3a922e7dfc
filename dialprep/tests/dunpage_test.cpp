// The dial-up page's work without its window: the checks of the choice, the modem list, and
// the entry with a Pactor controller prepared over a simulated controller on the fast clock.
#include "dialprep/dunpage.h"

#include "dialprep/duntable.h"
#include "dialprep/installerclock.h"
#include "dialprep/modemregistry.h"
#include "dialpreptest.h"
#include "platform/dialup/dialup.h"
#include "platform/mfc/winapp.h"
#include "testkit/modem/simulatedphone.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using kelvo::test::SimulatedPhone;

namespace {

const char* const kPactor = "SCS Pactor Modem";
const char* const kIridium = "QTK Iridium Direct Connect";

// The clock scale is static state shared by the whole test program, so each test sets it to 5 on
// entry and puts it back to 1 on exit.
class DunPageTest : public DialprepTest {
protected:
    void SetUp() override
    {
        DialprepTest::SetUp();
        InstallerClock::SetScale(5);
        // The radios are chosen by their place in this list, counting from 0: 0 is the Icom with
        // %r1, 1 the Kenwood with %r2.
        WriteProviderList(
            "NumProviders=2\n"
            "[1]\nProvider=Sailmail\nDialNo=0\nModemInit=&k3\nRadio=0\nType=PTC\n"
            "[2]\nProvider=Iridium\nDialNo=0088160000500\nModemInit=+CBST=6,0,1\nRadio=0\n"
            "Type=IRIDIUM\n"
            "NumRadios=2\n[Radios]\nIcom M802=%r1\nKenwood=%r2\n");
    }
    void TearDown() override
    {
        InstallerClock::SetScale(1);
        DialprepTest::TearDown();
    }
};

TEST_F(DunPageTest, TheChoiceIsChecked)
{
    struct Case {
        int modem, provider, type;
        const char* call;
        const char* message;  // null: accepted
    };
    const char* const kChoose = "A provider and modem must be selected before continuing";
    const char* const kCall = "Your call sign must be 3 letters of more.";
    // The selection is checked before the call sign: the rows with -1 expect the selection message
    // although their call sign is empty too, even for PTC. The length limit is three characters of
    // either kind, so "AB" is refused and "AB1", with its digit, is accepted.
    const Case cases[] = {
        {-1, 0, PROVIDER_IRIDIUM, "", kChoose},  // an empty modem list selects nothing
        {0, -1, PROVIDER_NONE, "", kChoose},
        {-1, -1, PROVIDER_PTC, "", kChoose},
        {0, 0, PROVIDER_PTC, "AB", kCall},
        {0, 0, PROVIDER_PTC, "AB1", nullptr},
        {0, 0, PROVIDER_IRIDIUM, "", nullptr},  // other types take an empty call sign
        {0, 0, PROVIDER_MATYS, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.modem) + " " + std::to_string(c.provider) + " " + c.call);
        const char* got = CDUNPage::CheckChoice(c.modem, c.provider, c.type, c.call);
        // Null stands for acceptance and cannot be made into a std::string, so both sides turn it
        // into an empty string before they are compared.
        EXPECT_EQ(std::string(c.message ? c.message : ""), std::string(got ? got : ""));
    }
}

TEST_F(DunPageTest, TheModemListNamesTheDialOutModemsInOrder)
{
    std::vector<std::string> names;
    // Having no modems is a success with an empty list, not a failure.
    ASSERT_TRUE(CDUNPage::ListModems(names));
    EXPECT_TRUE(names.empty());
    InstallModem(kIridium, "COM7", 19200);
    InstallModem(kPactor, "COM3", 57600);
    ASSERT_TRUE(CDUNPage::ListModems(names));
    // The modem on COM7 comes before the one on COM3, so the list is not sorted by port number.
    EXPECT_EQ((std::vector<std::string>{kIridium, kPactor}), names);
}

TEST_F(DunPageTest, APactorEntrySwitchesTheControllerStoresTheCallSignAndSendsTheInit)
{
    CWinApp app("dialprep");
    SimulatedPhone phone(SimulatedPhone::Model::Pactor, "COM6");
    InstallModem(kPactor, "COM6", 57600);
    CModemPort port;
    // The init is put together from the provider's "&k3", "*my" with the call sign "ab1", and ":"
    // with the string of radio 1, "%r2". It goes out in upper case behind "AT", as
    // "AT&K3*MYAB1:%R2", while the profile keeps the call sign as typed.
    CDUNPage::MakeEntry(port, kPactor, "Sailmail", "ab1", 1, PROVIDER_PTC);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(DialUpEntryExists("Sailmail"));
    EXPECT_EQ("ab1", std::string(app.GetProfileString("nokwen", "call", "").GetString()));
    ASSERT_TRUE(phone.WaitForLine("AT&K3"));
    std::vector<std::string> lines = phone.Lines();
    const std::vector<std::string> expected = {"AT&Q", "SERB 57600", "AT", "AT&K3*MYAB1:%R2"};
    // This must stop the test when too few lines arrived, since the subtraction below would
    // otherwise reach before the start of the vector. Just the tail is compared, so earlier lines
    // are allowed.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(lines.end() - expected.size(), lines.end()));
    // The port stays open for the rest of the run.
    EXPECT_TRUE(port.Control().GetPortOpen());
}

TEST_F(DunPageTest, APactorModemWhosePortDoesNotOpenKeepsTheEntryAndTheCallSign)
{
    CWinApp app("dialprep");
    InstallModem(kPactor, "COM11", 57600);  // no such port
    CModemPort port;
    // A port that fails costs one message box naming it; the entry and the call sign are still
    // stored.
    CDUNPage::MakeEntry(port, kPactor, "Sailmail", "xyz", 0, PROVIDER_PTC);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].find("COM11")) << boxes[0];
    EXPECT_TRUE(DialUpEntryExists("Sailmail"));
    EXPECT_EQ("xyz", std::string(app.GetProfileString("nokwen", "call", "").GetString()));
}

TEST_F(DunPageTest, OtherProvidersTouchNoPort)
{
    // A phone listens on the modem's own port so that anything sent there would show up in its
    // lines. The provider's "+CBST=6,0,1" must not appear either.
    SimulatedPhone phone(SimulatedPhone::Model::Iridium, "COM7");
    InstallModem(kIridium, "COM7", 19200);
    CModemPort port;
    CDUNPage::MakeEntry(port, kIridium, "Iridium", "", 0, PROVIDER_IRIDIUM);
    EXPECT_TRUE(DialUpEntryExists("Iridium"));
    EXPECT_EQ("Iridium", CDunTable::GetChosenEntryName());
    EXPECT_FALSE(port.Control().GetPortOpen());
    EXPECT_TRUE(phone.Lines().empty());
}

}  // namespace
