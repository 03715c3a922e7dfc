// Shows a window, leaves its picture in <build>/artifacts/layout_<file>.png and fails the test
// with every finding of the examiner, and with every warning the toolkit gave since the review
// before (while the window was made and shown).
#pragma once

#include "layoutcheck/layoutexaminer.h"

#include "platform/mfc/afxtypes.h"

#include <set>
#include <string>

class CPropertySheet;
class wxWindow;

namespace layoutcheck {

void Review(wxWindow* window, const std::string& name, LayoutExaminer examiner = LayoutExaminer());

// Each page of a sheet made with Create, activated in turn (its own initialisation running)
// and reviewed; adds the pages' templates to reviewed.
void ReviewPages(CPropertySheet& sheet, const std::string& name, std::set<UINT>& reviewed);

// Every registered dialog template not in reviewed, made as a plain dialog of its template (its
// controls as a window of the program shows them before its own initialisation) and reviewed.
void ReviewTemplatesLeft(const std::set<UINT>& reviewed);

}  // namespace layoutcheck
