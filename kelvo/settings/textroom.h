// CTextRoom: minimum sizes of the windows' controls taken from the texts they show, so that the
// desktop's controls, which need more room than their fixed sizes give, never cut a text. Used
// by the settings pages, the feature dialogs and the program's own dialogs.
#pragma once

#include <wx/arrstr.h>

class wxListCtrl;
class wxStaticText;
class wxTopLevelWindow;
class wxWindow;

class CTextRoom {
public:
    // A text field, combo box or choice at least as wide as it needs to show each of texts, its
    // own items and its value whole (its minimum size; the sizer's layout follows).
    static void Fit(wxWindow* field, const wxArrayString& texts = wxArrayString());

    // A small button (a "..." browse button) as wide as its text and the desktop's padding
    // around it, as high as the desktop's buttons; returns it.
    static wxWindow* FitButton(wxWindow* button);

    // Every text field, combo box and choice of the window wide enough for what it shows now.
    static void FitFields(wxWindow* window);

    // A text of the given width as high as its lines take once the desktop wraps it there.
    static void FitWrapped(wxStaticText* text, int width);

    // Report columns never narrower than their headings.
    static void FitHeadings(wxListCtrl* list);

    // The window at least as wide as its title needs beside the frame's buttons.
    static void FitTitle(wxTopLevelWindow* window);

    // The window's sizer's minimum size again, after the controls' texts changed; the window
    // grows to it and never shrinks.
    static void Refit(wxWindow* window);
};
