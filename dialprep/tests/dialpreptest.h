// The fixture of the installer's tests: the test's folder is the current folder (where the
// installer finds "dialprep.ini"), the modem table starts afresh, every message box is recorded
// and answered OK, and the installer's end throws InstallerEnded instead of ending the run.
#pragma once

#include "platform/gui/messagebox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct InstallerEnded {};

class DialprepTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes "dialprep.ini" into the current folder.
    static void WriteProviderList(const std::string& text);
    // Installs a modem (see platform/dialup/modemstore.h); its instance number.
    static int InstallModem(const std::string& name, const std::string& port, unsigned rate,
                            const std::string& userInit = "");

    // Copies our modem-install program and the named INF files (from dialprep/inf) beside the
    // installer.
    static void ShipModemInstaller(const std::vector<std::string>& infs);
    // A dial-up entry of that name is in the phonebook.
    static bool DialUpEntryExists(const std::string& name);
    // text holds part.
    static bool Has(const std::string& text, const std::string& part)
    {
        return text.find(part) != std::string::npos;
    }

    // Dialogs run through the class library's DialogScript from here on; what it finds amiss
    // (and an announcement no dialog took) fails the test at EndDialogScript.
    void StartDialogScript();
    void EndDialogScript();

    // The text and the caption of every box shown, in order.
    std::vector<std::string> boxes;
    std::vector<std::string> captions;

private:
    std::vector<std::string> m_scriptFailures;
    platform::gui::MessageBoxHook m_oldHook;
    std::string m_oldFolder;
};
