// The one way the suite asks the user for a folder, a file name or a line of text. Like the
// message box (messagebox.h) it runs on the main thread and goes through a replaceable hook:
// the library's choosers and prompt in the programs, a script in tests (promptscript.h), as a
// modal chooser of the toolkit cannot be handed an answer from outside.
#pragma once

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/string.h>

#include <functional>

class wxWindow;

namespace platform::gui {

struct PromptRequest {
    enum Kind { Folder, File, Text };
    Kind kind = Text;
    wxString message;
    wxString caption;       // Text only
    wxString defaultDir;    // Folder and File: the folder to start in
    wxString defaultValue;  // the default file name, or the text shown at first
    wxString wildcard;      // File only: "Description (*.x)|*.x|..."
    long style = 0;         // wxDD_* flags for a folder, wxFD_* (wxFD_OPEN or wxFD_SAVE) for a
                            // file, wxTE_* for a text
    wxWindow* parent = nullptr;
};

// Shows one prompt; true with the answer on OK, false when it was cancelled. Always called on
// the main thread.
using PromptHook = std::function<bool(const PromptRequest& request, wxString& answer)>;

// Installs hook for every later prompt and returns the one it replaces. An empty hook puts the
// default back.
PromptHook SetPromptHook(PromptHook hook);

// The default hook: the folder dialog, the file dialog (window name "filedlg") or the text
// entry dialog. Without a GUI application nobody can answer: the prompt is written to standard
// error and cancelled.
bool ShowRealPrompt(const PromptRequest& request, wxString& answer);

}  // namespace platform::gui

// Asks for a folder: true and the folder in chosen when one was picked, chosen unchanged when
// the chooser was cancelled.
bool KelvoChooseFolder(wxWindow* parent, const wxString& message, const wxString& start,
                       wxString& chosen, long style = wxDD_DEFAULT_STYLE);

// Asks for a file (style wxFD_OPEN or wxFD_SAVE and their flags): true and the file's path in
// chosen when one was picked, chosen unchanged when the chooser was cancelled.
bool KelvoChooseFile(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                     const wxString& defaultFile, const wxString& wildcard, long style,
                     wxString& chosen);

// Asks for a file as wxFileSelector does: the chosen path, or "" when cancelled.
wxString KelvoFileSelector(const wxString& message, const wxString& defaultDir,
                           const wxString& defaultFile, const wxString& wildcard, long style,
                           wxWindow* parent = nullptr);

// Asks for one line of text (style wxTE_PASSWORD hides it); false when cancelled, answer is
// then unchanged.
bool KelvoGetTextFromUser(const wxString& message, const wxString& caption,
                          const wxString& defaultValue, wxString& answer,
                          wxWindow* parent = nullptr, long style = 0);
