// Where the program finds itself and its spool folder at start.
#pragma once

#include <string>

// The program folder: the value of the environment variable variable when it is set and not
// empty; else the folder of argv0 when that is an absolute path; else the folder of
// currentFolder + "/" + argv0 when that names an existing file; else the folder of the first
// match of argv0 along PATH; else "". Folders come without a trailing slash.
std::string FindProgramDirectory(const std::string& argv0, const std::string& currentFolder,
                                 const char* variable);

// The machine-wide key of the program: HKEY_LOCAL_MACHINE\Software\Kelvo.
extern const char* const kMachineKey;

// The spool folder: programFolder + "/spool", or, when the machine-wide value "SpoolDir"
// names an existing folder, that folder + "/spool".
std::string FindSpoolDirectory(const std::string& programFolder);

// True when the machine-wide integer "FirstRun" can be read and is not 0; the value is then
// deleted, so only this start sees it.
bool TakeFirstRunFlag();
