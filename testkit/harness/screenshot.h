// Pictures of windows for the test run's artifacts.
#pragma once

#include <string>

class wxWindow;

namespace kelvo::test {

// Lets window paint, then writes what the screen shows of it to <build>/artifacts/<name>.png
// (the build folder from KELVO_BINARY_DIR, else the current folder). The screen is read through
// a connection of its own to the X server: the toolkit's screen context kept handing back its
// first picture. Fails the test when the picture cannot be taken or written.
void SaveScreenshot(wxWindow* window, const std::string& name);

}  // namespace kelvo::test
