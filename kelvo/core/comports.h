// The serial port lists that the settings pages and the feature dialogs offer.
#pragma once

#include <wx/arrstr.h>

// Replaces the list with one name "COM%d" for every serial port present: of the system's list
// of device names, in its order, every name of more than three characters whose first three are
// "COM" (in any case) and whose rest is a decimal number above 0.
void EnumerateComPorts(wxArrayString& ports);

// Replaces the list with the 20 names "COM%d" that follow the highest port number of the list
// (the names with "COM" taken off and read as decimal numbers; 0 when there is none), so a
// repeater can be offered ports that do not exist yet.
void ListNextComPortNames(wxArrayString& ports);
