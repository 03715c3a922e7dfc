// LayoutExaminer: looks at a window as the toolkit has laid it out and lists what a user would
// see as broken: a control outside its window's client area, sibling controls on top of each
// other (a page over its sheet's tree or tab strip too), a text wider than the control that shows
// it, a drop-down or text field too narrow for its text, a list whose column headings are cut or
// run past what the list shows, a control squeezed below the toolkit's own height for it, a
// window too narrow for its title or too large for a 1024 x 768 screen, a multi-line text to
// read whose lines do not wrap, a list or text whose last row is cut with no scroll bar to show
// more, a "..." or spin button away from its field, a progress bar taller than the toolkit draws
// it. Each finding names the window and the control ids.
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
    void ExamineBeside(wxWindow* control, const std::vector<wxWindow*>& siblings, const std::string& name,
                       std::vector<std::string>& out);
    void Overlaps(const std::vector<wxWindow*>& shown, const std::string& name, std::vector<std::string>& out);
    std::vector<std::pair<int, std::string>> m_expected;
};
