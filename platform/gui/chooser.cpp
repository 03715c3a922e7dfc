/*
 * Asks the user for a folder or a file path through a hook that can be swapped at run time. The
 * two global functions pack their arguments into a request, and Choose hands it to the current
 * hook or, when none is set, to the toolkit's modal dialogs. An empty hook stands for the default,
 * so nothing has to be installed first.
 */
#include "platform/gui/chooser.h"

#include <mutex>
#include <utility>

namespace platform::gui {
namespace {

std::mutex g_hookLock;
ChooserHook g_hook;

bool Choose(const ChooserRequest& request, wxString& chosen)
{
    ChooserHook hook;
    {
        // Held only for the copy: a hook that calls SetChooserHook while it runs would otherwise
        // deadlock on this mutex.
        std::lock_guard<std::mutex> lock(g_hookLock);
        hook = g_hook;
    }
    return hook ? hook(request, chosen) : ShowRealChooser(request, chosen);
}

}  // namespace

ChooserHook SetChooserHook(ChooserHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    // An unset hook is returned as ShowRealChooser, so the caller gets a callable value it can
    // also pass back later.
    ChooserHook old = g_hook ? std::move(g_hook) : ChooserHook(ShowRealChooser);
    g_hook = std::move(hook);
    return old;
}

bool ShowRealChooser(const ChooserRequest& request, wxString& chosen)
{
    if (request.kind == ChooserRequest::kFolder) {
        wxDirDialog dialog(request.parent, request.message, request.defaultPath, request.style);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        chosen = dialog.GetPath();
        return true;
    }
    wxFileDialog dialog(request.parent, request.message, request.defaultPath, request.defaultFile,
                        request.wildcard, request.style);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    chosen = dialog.GetPath();
    return true;
}

}  // namespace platform::gui

bool KelvoChooseFolder(wxWindow* parent, const wxString& message, const wxString& start,
                       wxString& chosen, long style)
{
    platform::gui::ChooserRequest request;
    request.kind = platform::gui::ChooserRequest::kFolder;
    request.parent = parent;
    request.message = message;
    request.defaultPath = start;
    request.style = style;
    return platform::gui::Choose(request, chosen);
}

bool KelvoChooseFile(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                     const wxString& defaultFile, const wxString& wildcard, long style,
                     wxString& chosen)
{
    platform::gui::ChooserRequest request;
    // ShowRealChooser treats both file kinds alike and lets style drive the dialog; the kind tells
    // a replacement hook which was asked.
    request.kind = (style & wxFD_SAVE) ? platform::gui::ChooserRequest::kSaveFile
                                       : platform::gui::ChooserRequest::kOpenFile;
    request.parent = parent;
    request.message = message;
    request.defaultPath = defaultDir;
    request.defaultFile = defaultFile;
    request.wildcard = wildcard;
    request.style = style;
    return platform::gui::Choose(request, chosen);
}
