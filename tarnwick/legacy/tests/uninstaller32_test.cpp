// The 32-bit build's removal: its files per Windows version (Windows 9x without Start Menu
// folders, with both INF folders), the Windows 9x registry branch with the vendors' USB keys,
// and the 32-bit port co-installer's Ports class entries on NT.
#include "platform/common/root.h"
#include "platform/registry/registry.h"
#include "platform/system/files.h"
#include "platform/system/folders.h"
#include "platform/system/version.h"
#include "tarnwick/osflags.h"
#include "tarnwick/tests/testregistry.h"
#include "tarnwick/uninstaller.h"
#include "testkit/harness/testenv.h"
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::system::HostPath;
using setuptest::FileExists;
using setuptest::KeyExists;
using setuptest::PutFile;
using setuptest::UtilityLogLines;

// Clears the flags before detection so that nothing of an earlier profile remains. Windows 98
// reports version 4.10 and gives OS_WIN9X | OS_WIN98, which is 0x05; XP reports 5.1 and gives
// OS_NT | OS_NT5, which is 0x50.
void UseProfile(const char* name)
{
    ASSERT_TRUE(platform::system::SetVersionProfile(name));
    OsFlags = 0;
    DetectOsFlags();
}

// Compares whole lines, so an expected text must include its ending, such as the three dots of the
// registry lines. The log is read again on each call.
bool Logged(const std::string& line)
{
    for (const std::string& l : UtilityLogLines())
        if (l == line)
            return true;
    return false;
}

const char kStartMenu[] = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\";

}  // namespace

// Covers three outcomes on 9x: files deleted at once, files queued for the next start, and files
// that must be left alone.
TEST(Uninstaller32Files, Windows98RemovesItsFilesAndSkipsTheStartMenu)
{
    UseProfile("98");
    const std::string sys = "C:\\WINDOWS\\SYSTEM";
    for (const char* name : {"\\tarnser.sys", "\\ozvpenum.vxd", "\\ozvport.vxd", "\\ozvptr.sys", "\\ozvlhlan.sys",
                             "\\internal.rom", "\\tolvimar.exe", "\\tarnwick.exe", "\\tarnui.dll", "\\ozvptrci.dll"})
        PutFile(sys + name, "x");
    PutFile(std::string(kStartMenu) + "Ferrovane\\tarnwick.exe", "x");
    PutFile(std::string(kStartMenu) + "Ostrand\\Tarnwick.lnk", "x");
    // The name oem3.inf says nothing about whose file it is, so its first line has to identify it.
    // keep.inf, with another product's line, lies in the same folder as FERROVANE.INF and must
    // survive.
    PutFile("C:\\WINDOWS\\inf\\oem3.inf", "; Tarnwick Installation Script\r\n");
    PutFile("C:\\WINDOWS\\inf\\other\\FERROVANE.INF", "; Tarnwick Installation Script\r\n");
    PutFile("C:\\WINDOWS\\inf\\other\\keep.inf", "; Other Installation Script\r\n");
    {
        // The inner block destroys the uninstaller before the files and the log are examined, so
        // the checks see what it leaves behind.
        CUninstaller uninstaller;
        EXPECT_TRUE(uninstaller.RemoveFiles());
    }
    for (const char* name : {"\\tarnser.sys", "\\ozvpenum.vxd", "\\ozvport.vxd", "\\ozvptr.sys", "\\ozvlhlan.sys",
                             "\\internal.rom", "\\tolvimar.exe"})
        EXPECT_FALSE(FileExists(sys + name)) << name;
    // Deleted at the next start.
    for (const char* name : {"\\tarnwick.exe", "\\tarnui.dll", "\\ozvptrci.dll"})
        EXPECT_TRUE(FileExists(sys + name)) << name;
    // Windows 9x carries out WinInit.Ini at its next start, where an entry with NUL on the left
    // deletes the file on the right. That is why the three files above are still present here.
    std::string wininit = kelvo::test::ReadFile(HostPath("C:\\WINDOWS\\WinInit.Ini"));
    EXPECT_NE(wininit.find("NUL=" + sys + "\\tarnwick.exe\r\n"), std::string::npos) << wininit;
    // This file was never created by the test: entries are queued without regard to whether the
    // file exists.
    EXPECT_NE(wininit.find("NUL=" + sys + "\\ozvreadme.txt\r\n"), std::string::npos);
    EXPECT_FALSE(FileExists(std::string(kStartMenu) + "Ferrovane\\tarnwick.exe"));
    EXPECT_TRUE(FileExists(std::string(kStartMenu) + "Ostrand\\Tarnwick.lnk"));  // no Start Menu section on 9x
    EXPECT_FALSE(FileExists("C:\\WINDOWS\\inf\\oem3.inf"));
    EXPECT_FALSE(FileExists("C:\\WINDOWS\\inf\\other\\FERROVANE.INF"));
    EXPECT_TRUE(FileExists("C:\\WINDOWS\\inf\\other\\keep.inf"));

    std::vector<std::string> lines = UtilityLogLines();
    // Stops the test before the fixed indexes below could run past the end of a short log.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[Remove System files]");
    EXPECT_EQ(lines[2], "Deleting file " + sys + "\\tarnser.sys");
    EXPECT_TRUE(Logged("[Remove Utility files]"));
    EXPECT_FALSE(Logged("[Remove Start Menu files]"));
    EXPECT_FALSE(Logged("Deleting file C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Ferrovane\\tarnwick.exe"));
    // ozvptrmn.dll was not created either. Its attempt is logged all the same, and the loop below
    // shows that a missing file is not reported as an error.
    EXPECT_TRUE(Logged("Deleting file " + sys + "\\ozvptrmn.dll"));
    // Error lines begin with ">>>". rfind with position 0 tests only the start of the line: it
    // returns 0 for a match there and npos otherwise.
    for (const std::string& l : lines)
        EXPECT_NE(l.rfind(">>>", 0), 0u) << l;
}

// NT 4 and XP run through the same files and expectations, one after the other on the same
// simulated disk.
TEST(Uninstaller32Files, NtRemovesTheNtFilesAndTheStartMenu)
{
    for (const char* profile : {"nt4", "xp"}) {
        SCOPED_TRACE(profile);
        UseProfile(profile);
        const std::string sys = "C:\\WINDOWS\\system32";
        for (const char* name : {"\\Drivers\\tarnser.sys", "\\Drivers\\ozvenum.sys", "\\Drivers\\external.rom",
                                 "\\tarncoinstaller.dll", "\\tarncoin.dll", "\\quilcoin.dll", "\\ozvport.vxd"})
            PutFile(sys + name, "x");
        PutFile(std::string(kStartMenu) + "Ostrand\\Tarnwick.lnk", "x");
        {
            CUninstaller uninstaller;
            EXPECT_TRUE(uninstaller.RemoveFiles());
        }
        for (const char* name : {"\\Drivers\\tarnser.sys", "\\Drivers\\ozvenum.sys", "\\Drivers\\external.rom",
                                 "\\tarncoinstaller.dll", "\\tarncoin.dll", "\\quilcoin.dll"})
            EXPECT_FALSE(FileExists(sys + name)) << name;
        EXPECT_TRUE(FileExists(sys + "\\ozvport.vxd"));  // a Windows 9x file
        // The whole folder has to go, not just the link inside it.
        EXPECT_FALSE(FileExists(std::string(kStartMenu) + "Ostrand"));
        EXPECT_TRUE(Logged("[Remove Start Menu files]"));
        // The uninstaller leaves this file, so it is cleared by hand to give the next profile the
        // same starting state.
        ASSERT_TRUE(DeleteFileA((sys + "\\ozvport.vxd").c_str()));
    }
}

// Each deletion error is logged, but whether it makes RemoveFiles return false depends on the
// file. Two runs show both cases, with the first file still undeletable in the second.
TEST(Uninstaller32Files, AFailedDeletionFailsTheStepUnlessTheTableSaysOtherwise)
{
    UseProfile("95");
    const std::string sys = "C:\\WINDOWS\\SYSTEM";
    // Folders in the files' places cannot be deleted as files.
    PutFile(sys + "\\ozvptr.sys\\inside", "x");
    {
        CUninstaller uninstaller;
        EXPECT_TRUE(uninstaller.RemoveFiles());  // ozvptr.sys's error does not count
    }
    EXPECT_TRUE(Logged(">>> Error deleting file " + sys + "\\ozvptr.sys (Error=5)")) << UtilityLogLines().size();
    PutFile(sys + "\\tolvimar.exe\\inside", "x");
    {
        CUninstaller uninstaller;
        // The only change since the successful run is the tolvimar.exe folder, so that error alone
        // turns the result to false.
        EXPECT_FALSE(uninstaller.RemoveFiles());
    }
    EXPECT_TRUE(Logged(">>> Error deleting file " + sys + "\\tolvimar.exe (Error=5)"));
}

// Sets up keys that must go next to near matches that must stay, so that a rule that is too wide
// fails as surely as one that is too narrow.
TEST(Uninstaller32Registry, Windows9xBranch)
{
    UseProfile("98");
    const std::string usb = "Enum\\USB\\";
    const std::string usbClass = "System\\CurrentControlSet\\Services\\Class\\USB\\";
    const std::string ports = "System\\CurrentControlSet\\Services\\Class\\Ports\\";
    SetRegDword("Enum\\FERROVANE\\TARNWICK_4", "Port", 1);
    SetRegDword("Enum\\Root\\OZVPrinter\\0000", "x", 1);
    // The Driver value names a subkey of the class branch, so removing this device also removes
    // class key 0003. That key's own DevLoader would not condemn it: 0006 has the same one and
    // stays.
    SetRegText(usb + "VID_3B29&PID_0101\\K1", "Driver", "USB\\0003");
    // The reference leads nowhere, and the step must still succeed.
    SetRegText(usb + "VID_3B29&PID_0101\\K2", "Driver", "USB\\0009");  // its class key is gone already
    SetRegText(usbClass + "0003", "DevLoader", "*ntkern");
    SetRegText(usbClass + "0004", "DevLoader", "ozvpenum.vxd");
    // The loader is the neutral one here; the NTMPDriver value on the next line is what marks 0005
    // for removal. 0004 is recognised by DevLoader alone.
    SetRegText(usbClass + "0005", "DevLoader", "*ntkern");
    SetRegText(usbClass + "0005", "NTMPDriver", "tarnser.sys");
    SetRegText(usbClass + "0006", "DevLoader", "*ntkern");
    SetRegText(usbClass + "0006", "DriverDesc", "Unknown Device");  // no such rule in this branch
    // The next two keys differ only in their last digit. A794 is removed and A795 kept, so the
    // product number counts and not just the vendor.
    SetRegDword(usb + "VID_3B71&PID_A794\\1", "x", 1);
    SetRegDword(usb + "VID_3B71&PID_A795\\1", "x", 1);
    SetRegDword(usb + "VID_3BA2&PID_0310\\1", "x", 1);
    SetRegDword(usb + "VID_0A2D&PID_0101\\1", "x", 1);
    // Port entries are told apart by PortDriver: 0000 names the package's driver and goes, while
    // 0001 names another and stays.
    SetRegText(ports + "0000", "PortDriver", "ozvport.vxd");
    SetRegText(ports + "0001", "PortDriver", "serial.vxd");
    {
        CUninstaller uninstaller;
        EXPECT_TRUE(uninstaller.RemoveRegistryEntries());
    }
    for (const std::string& gone :
         {std::string("Enum\\FERROVANE"), std::string("Enum\\Root\\OZVPrinter"), usb + "VID_3B29&PID_0101",
          usbClass + "0003", usbClass + "0004", usbClass + "0005", usb + "VID_3B71&PID_A794", usb + "VID_3BA2&PID_0310",
          ports + "0000"})
        EXPECT_FALSE(KeyExists(gone)) << gone;
    for (const std::string& kept : {usbClass + "0006", usb + "VID_3B71&PID_A795", usb + "VID_0A2D&PID_0101",
                                    ports + "0001"})
        EXPECT_TRUE(KeyExists(kept)) << kept;
    EXPECT_EQ(UtilityLogLines()[0], "[Remove registry entries]");
    // Instance keys are logged one by one, and their parent is logged after them as a removal of
    // its own.
    EXPECT_TRUE(Logged("Deleting registy key HKLM\\Enum\\USB\\VID_3B29&PID_0101\\K1..."));
    EXPECT_TRUE(Logged("Deleting registy key HKLM\\" + usbClass + "0003..."));
    EXPECT_TRUE(Logged("Deleting registy key HKLM\\Enum\\USB\\VID_3B29&PID_0101..."));

    // Without the USB class key the step fails.
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\USB");
    // 0006 outlived the first run, so the USB class key still had a child; SHDeleteKeyA removes a
    // key together with its subkeys.
    CUninstaller again;
    EXPECT_FALSE(again.RemoveRegistryEntries());
}

// On NT the port entries lie under Control\Class by class GUID, not under Services\Class\Ports as
// on 9x. Only the entry with the 32-bit co-installer may go; the one naming TarnCoIn64.dll stays.
TEST(Uninstaller32Registry, NtRemovesThe32BitPortCoInstallerEntries)
{
    UseProfile("xp");
    const std::string ports = "System\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}\\";
    SetRegText(ports + "0001", "CoInstallers32", "tarncoin.dll,ozvportcoinstaller");
    SetRegText(ports + "0002", "CoInstallers32", "TarnCoIn64.dll,TarnCoInstaller");
    {
        CUninstaller uninstaller;
        // The result is not checked, because this test is concerned only with the two port
        // entries.
        uninstaller.RemoveRegistryEntries();
    }
    EXPECT_FALSE(KeyExists(ports + "0001"));
    EXPECT_TRUE(KeyExists(ports + "0002"));
    // The line also quotes the value that led to the removal.
    EXPECT_TRUE(Logged("Deleting registy key HKLM\\" + ports +
                       "0001 (CoInstallers32=tarncoin.dll,ozvportcoinstaller)..."));
}
