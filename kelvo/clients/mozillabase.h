// CMozillaBase: a Mozilla program (Thunderbird, Firefox) that the program runs on a profile of
// the service's own: where the program is, which folder holds that profile, the command line
// that starts the program on it, and the rewriting of the profile's preferences file
// "prefs.js".
//
// The program is found through the registry first (the program's own key's "Path", else the
// Mozilla key's current version's "Main\PathToExe"), and, when the registry names neither key,
// through PATH by its Linux executable names. The profile folder is looked for in the program
// folder, then in the spool folder, then where the Mozilla program keeps its profiles in the
// user's home folder.
//
// A preference is changed only where prefs.js already holds it: every line that contains the
// preference text is cut after its first comma and given the new value. A preference that is
// not in the file is not added. The file is replaced in one step.
#pragma once

#include <string>

class CMozillaBase {
public:
    // ownKey: the program's own registry key (may be empty), e.g.
    // "HKEY_LOCAL_MACHINE\\Software\\Lumo\\"; mozillaKey: the Mozilla product key, e.g.
    // "HKEY_LOCAL_MACHINE\\Software\\Mozilla\\Mozilla Firefox\\"; profileName: the profile's
    // folder name; profileOption: the option that names the profile on the command line;
    // imageName: the program's image name ("firefox.exe"), which gives its Linux executables;
    // homeProfiles: the folder, relative to the home folder, where the program keeps its
    // profiles on Linux (".mozilla/firefox").
    CMozillaBase(const std::string& ownKey, const std::string& mozillaKey,
                 const std::string& profileName, const std::string& profileOption,
                 const std::string& imageName, const std::string& homeProfiles);
    virtual ~CMozillaBase();

    // The program file is known and exists.
    bool IsInstalled() const;
    const std::string& GetProgramFile() const { return m_programFile; }
    // The profile folder, or "" when none of the places holds it.
    std::string GetProfileDir() const;
    // The program, the profile option and the profile folder, each quoted.
    std::string GetLaunchCommand() const;

    // Rewrites every prefs.js line that contains pref: cut after its first comma, then
    // " " + value + ");". True when at least one line was rewritten and the file replaced;
    // false (and the file unchanged) when there is no profile, the file cannot be read or
    // written, or no line holds the preference.
    bool SetPref(const std::string& pref, const std::string& value);
    bool SetIntPref(const std::string& name, int value);
    bool SetBoolPref(const std::string& name, bool value);
    // text is UTF-8; it is written as a JavaScript string literal.
    bool SetStringPref(const std::string& name, const std::string& text);

    // A JavaScript string literal of text: in double quotes, with backslashes, double quotes
    // and control characters escaped, so that no text can end the value or the line early.
    static std::string QuotePrefString(const std::string& text);

    // The program folder: set by the application at start-up; until then $MYAPPDIR, else the
    // folder of the running executable.
    static void SetProgramFolder(const std::string& folder);
    static std::string GetProgramFolder();

    // Reads a text value of a registry key given by its full name
    // ("HKEY_LOCAL_MACHINE\\Software\\Clients\\Mail", a trailing backslash allowed); an empty
    // value name reads the key's default value. False when the key or the value is missing or
    // is no text; keyExists (when given) tells whether the key was there.
    static bool ReadRegistryText(const std::string& fullKey, const std::string& valueName,
                                 std::string& text, bool* keyExists = nullptr);

private:
    std::string m_programFile;
    std::string m_mozillaKey;
    std::string m_profileName;
    std::string m_profileOption;
    std::string m_homeProfiles;
};
