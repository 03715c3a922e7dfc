// LayoutExaminer: looks at a window as the toolkit has laid it out and lists what a user would
// see as broken: a control outside its window's client area, sibling controls on top of each
// other, a text wider than the control that shows it, a drop-down or text field too narrow for
// its text, a list whose column headings are cut, a control squeezed below the toolkit's own
// height for it, a window too narrow for its title. Each finding names the window and the
// control ids.
#pragma once

#include <string>
#include <vector>

class wxWindow;

class LayoutExaminer {
public:
    // A combo box's fixed items or a text field's default value that the window shows only
    // later (or on another state): the control must be wide enough for them too.
    void ExpectText(int controlId, const std::string& text);

    // The findings for top (a dialog, a sheet or a wizard), its pages and panels included,
    // each "<name>: <finding>". Hidden controls are left out.
    std::vector<std::string> Examine(wxWindow* top, const std::string& name);

private:
    void ExamineContainer(wxWindow* container, const std::string& name, std::vector<std::string>& out);
    void ExamineControl(wxWindow* control, const std::string& name, std::vector<std::string>& out);
    std::vector<std::pair<int, std::string>> m_expected;
};
