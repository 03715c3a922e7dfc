// Shell open of the two programs the mailbox viewer names: "notepad.exe" shows a file as plain
// text and never runs it, "explorer.exe" opens a folder; anything else they are given is not
// found.
#include "platform/system/shell.h"
#include "testkit/harness/folderentries.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// A stand-in program leaving one whole marker per start in folder: its arguments.
std::string MakeRecorder(const std::string& name, const std::string& folder)
{
    mkdir(folder.c_str(), 0700);
    std::string path = TempPath(name);
    WriteFile(path, "#!/bin/sh\necho \"$*\" > '" + folder + "'/$$.part && mv '" + folder +
                        "'/$$.part '" + folder + "'/$$.txt\n");
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> Markers(const std::string& folder)
{
    std::vector<std::string> texts;
    for (const std::string& name : kelvo::test::FolderEntries(folder))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".txt")
            texts.push_back(ReadFile(folder + "/" + name));
    return texts;
}

intptr_t Code(HINSTANCE result)
{
    return reinterpret_cast<intptr_t>(result);
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        viewed = TempPath("viewed");
        opened = TempPath("opened");
        platform::system::SetPlainTextViewer(MakeRecorder("viewer", viewed));
        platform::system::SetDesktopOpener(MakeRecorder("opener", opened));
        mail = TempPath("1.Mail");
        // Executable and with a script line: shown, never run.
        WriteFile(mail, "#!/bin/sh\ntouch '" + TempPath("ran") + "'\n");
        chmod(mail.c_str(), 0755);
        folder = TempPath("box");
        mkdir(folder.c_str(), 0700);
    }
    void TearDown() override
    {
        platform::system::SetPlainTextViewer(std::string());
        platform::system::SetDesktopOpener(std::string());
    }

    std::string viewed, opened, mail, folder;
};

}  // namespace

TEST_F(ShellTest, NotepadShowsTheFileAndExplorerOpensTheFolder)
{
    EXPECT_GT(Code(ShellExecuteA(nullptr, "open", "notepad.exe", mail.c_str(), "", SW_SHOWNORMAL)),
              32);
    EXPECT_GT(Code(ShellExecuteA(nullptr, "open", "C:\\Windows\\EXPLORER.EXE", folder.c_str(),
                                 folder.c_str(), SW_SHOWNORMAL)),
              32);
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return Markers(viewed).size() == 1; }));
    EXPECT_EQ(mail + "\n", Markers(viewed)[0]);
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return Markers(opened).size() == 1; }));
    EXPECT_EQ(folder + "\n", Markers(opened)[0]);
    EXPECT_NE(0, access(TempPath("ran").c_str(), F_OK));
}

TEST_F(ShellTest, WhatTheyCannotOpenIsNotFound)
{
    struct Case {
        const char* program;
        std::string parameter;
    } cases[] = {
        {"notepad.exe", folder},              // a folder is no text
        {"notepad.exe", TempPath("missing")},
        {"notepad.exe", ""},
        {"explorer.exe", mail},               // a file is no folder
        {"explorer.exe", TempPath("missing")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SE_ERR_FNF, Code(ShellExecuteA(nullptr, "open", c.program, c.parameter.c_str(),
                                                  "", SW_SHOWNORMAL)))
            << c.program << " " << c.parameter;
    EXPECT_TRUE(Markers(viewed).empty());
    EXPECT_TRUE(Markers(opened).empty());
    // Other programs with parameters stay refused, as before.
    EXPECT_EQ(SE_ERR_ACCESSDENIED, Code(ShellExecuteA(nullptr, "open", mail.c_str(), "x", "",
                                                       SW_SHOWNORMAL)));
}
