// The serial port lists: ports present from the COM port table, and the names that follow them.
#include "kelvo/core/comports.h"

#include "platform/serial/comportmap.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

using kelvo::test::TempPath;

namespace {

std::vector<std::string> Names(const wxArrayString& list)
{
    std::vector<std::string> out;
    for (const wxString& s : list)
        out.push_back(s.ToStdString());
    return out;
}

}  // namespace

// Only names of devices that exist count, in the table's order, each written "COM%d"; names
// that are not COM ports with a number above 0 are left out.
TEST(ComPorts, EnumerateTakesPresentComPortsInTableOrder)
{
    struct Entry {
        const char* name;
        bool exists;
    } entries[] = {
        {"COM4", true},   {"COM2", false}, {"com9", true},  {"COM0", true},   {"COM", true},
        {"COMX1", true},  {"LPT1", true},  {"COM007", true}, {"COM12", true}, {"COM3a", true},
    };
    int i = 0;
    for (const Entry& e : entries) {
        std::string path = TempPath("dev" + std::to_string(i++));
        if (e.exists)
            kelvo::test::WriteFile(path, "");
        ASSERT_EQ(platform::ComPortMap::Register(e.name, path), ERROR_SUCCESS);
    }
    wxArrayString ports;
    ports.Add("stale");
    EnumerateComPorts(ports);
    EXPECT_EQ(Names(ports), (std::vector<std::string>{"COM4", "COM9", "COM7", "COM12"}));
}

TEST(ComPorts, EnumerateWithoutTableGivesEmptyList)
{
    wxArrayString ports;
    ports.Add("COM1");
    EnumerateComPorts(ports);
    EXPECT_TRUE(ports.IsEmpty());
}

TEST(ComPorts, NextNamesFollowTheHighestNumber)
{
    struct Case {
        std::vector<const char*> in;
        int first;
    } cases[] = {
        {{}, 1},
        {{"COM3", "COM7"}, 8},
        {{"COM12", "COM2"}, 13},
        {{"junk"}, 1},
    };
    for (const Case& c : cases) {
        wxArrayString ports;
        for (const char* s : c.in)
            ports.Add(s);
        ListNextComPortNames(ports);
        ASSERT_EQ(ports.size(), 20u);
        std::vector<std::string> expected;
        for (int n = c.first; n < c.first + 20; ++n)
            expected.push_back("COM" + std::to_string(n));
        EXPECT_EQ(Names(ports), expected) << "first " << c.first;
    }
}
