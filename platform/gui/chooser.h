// The one way the suite asks the user for a file or a folder. Like the message box, it goes
// through a replaceable hook: the library's chooser in the programs, an answer given by the
// test in tests (a modal chooser of the toolkit cannot be handed a path from outside).
// Main thread only.
#pragma once

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/string.h>

#include <functional>

class wxWindow;

namespace platform::gui {

struct ChooserRequest {
    enum Kind { kFolder, kOpenFile, kSaveFile };
    Kind kind = kFolder;
    wxWindow* parent = nullptr;
    wxString message;
    wxString defaultPath;  // the folder to start in
    wxString defaultFile;  // files only
    wxString wildcard;     // files only
    long style = 0;
};

// Shows one chooser; true with the chosen path in chosen when the user picked one, false when
// the chooser was cancelled (chosen is then left alone).
using ChooserHook = std::function<bool(const ChooserRequest& request, wxString& chosen)>;

// Installs hook for every later chooser and returns the one it replaces. An empty hook puts
// the library's choosers back.
ChooserHook SetChooserHook(ChooserHook hook);

// The default hook: wxDirDialog or wxFileDialog, shown modally.
bool ShowRealChooser(const ChooserRequest& request, wxString& chosen);

}  // namespace platform::gui

// The folder chooser: true and the folder in chosen when one was picked.
bool KelvoChooseFolder(wxWindow* parent, const wxString& message, const wxString& start,
                       wxString& chosen, long style = wxDD_DEFAULT_STYLE);

// The file chooser (style wxFD_OPEN or wxFD_SAVE and their flags): true and the file's path in
// chosen when one was picked.
bool KelvoChooseFile(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                     const wxString& defaultFile, const wxString& wildcard, long style,
                     wxString& chosen);
