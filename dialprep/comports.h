// The COM ports present, by number, in the order found: on the NT family from the system's
// DOS device names ("COMn" in any case; a name whose rest is no number gives 0), elsewhere by
// opening COM1 to COM255, where a port in use (access denied) or failing counts as present.
#pragma once

#include <vector>

void EnumComPorts(std::vector<int>& ports);

// The number after the first three characters of a name ("COM12" 12); 0 when the rest is not
// a number or too large for one.
int ComPortNumber(const char* name);
