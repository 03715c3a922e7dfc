// Shows a window, leaves its picture in <build>/artifacts/layout_<file>.png and fails the test
// with every finding of the inspector.
#pragma once

#include "layoutcheck/layoutinspector.h"

#include <string>

class wxWindow;

namespace layoutcheck {

void Review(wxWindow* window, const std::string& name, LayoutInspector inspector = LayoutInspector());

}  // namespace layoutcheck
