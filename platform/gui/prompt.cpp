/*
 * Asks for a folder, a file or a line of text from any thread through a replaceable hook. Each
 * global function fills a request with the fields its kind uses and passes it to AskThroughHook,
 * which runs the hook on the main thread and waits. With no hook set, ShowRealPrompt picks the
 * dialog by the request's kind.
 */
#include "platform/gui/prompt.h"

#include "platform/gui/mainthreadcall.h"

#include <wx/app.h>
#include <wx/textdlg.h>

#include <cstdio>
#include <mutex>

namespace platform::gui {
namespace {

std::mutex g_hookLock;
PromptHook g_hook;

// Asks through the hook on the main thread; answer is set only when the prompt was answered.
bool AskThroughHook(const PromptRequest& request, wxString& answer)
{
    // The hook writes to this local, so one that changes its output and then returns false still
    // leaves the caller's string as it was.
    wxString given;
    bool ok = CallOnMainThread([&]() -> bool {
        PromptHook hook;
        {
            // Released before the hook runs: a modal dialog keeps processing events, and a handler
            // that starts another prompt needs this mutex again.
            std::lock_guard<std::mutex> lock(g_hookLock);
            hook = g_hook;
        }
        return hook ? hook(request, given) : ShowRealPrompt(request, given);
    });
    if (ok)
        answer = given;
    return ok;
}

// Sets what all three kinds share; the caller adds the default folder, default value, wildcard or
// caption afterwards.
PromptRequest MakeRequest(PromptRequest::Kind kind, wxWindow* parent, const wxString& message,
                          long style)
{
    PromptRequest request;
    request.kind = kind;
    request.parent = parent;
    request.message = message;
    request.style = style;
    return request;
}

}  // namespace

PromptHook SetPromptHook(PromptHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    // Moving out of g_hook leaves its content unspecified, so the assignment below must follow on
    // every path. An unset hook is returned as ShowRealPrompt, which the caller can call or
    // install again.
    PromptHook old = g_hook ? std::move(g_hook) : PromptHook(ShowRealPrompt);
    g_hook = std::move(hook);
    return old;
}

bool ShowRealPrompt(const PromptRequest& request, wxString& answer)
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    // IsGUI is asked as well because a console program can have an application object and still be
    // unable to show a dialog.
    if (!app || !app->IsGUI()) {
        std::fprintf(stderr, "prompt without a display (cancelled): %s\n",
                     request.message.utf8_str().data());
        return false;
    }
    if (request.kind == PromptRequest::Folder) {
        // A style of 0 is replaced by the library's default; a nonzero style is used as given and
        // not merged with that default.
        wxDirDialog dialog(request.parent, request.message, request.defaultDir,
                           request.style ? request.style : long(wxDD_DEFAULT_STYLE));
        if (dialog.ShowModal() != wxID_OK)
            return false;
        answer = dialog.GetPath();
        return true;
    }
    if (request.kind == PromptRequest::File) {
        wxFileDialog dialog(request.parent, request.message, request.defaultDir,
                            request.defaultValue, request.wildcard,
                            request.style ? request.style : long(wxFD_DEFAULT_STYLE),
                            wxDefaultPosition, wxDefaultSize, "filedlg");
        if (dialog.ShowModal() != wxID_OK)
            return false;
        answer = dialog.GetPath();
        return true;
    }
    // Here the style is added to the standard one instead of replacing it, so 0 keeps the usual
    // buttons and wxTE_PASSWORD only hides the input.
    wxTextEntryDialog dialog(request.parent, request.message, request.caption,
                             request.defaultValue, wxTextEntryDialogStyle | request.style);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    answer = dialog.GetValue();
    return true;
}

}  // namespace platform::gui

bool KelvoChooseFolder(wxWindow* parent, const wxString& message, const wxString& start,
                       wxString& chosen, long style)
{
    using platform::gui::PromptRequest;
    PromptRequest request = platform::gui::MakeRequest(PromptRequest::Folder, parent, message, style);
    request.defaultDir = start;
    return platform::gui::AskThroughHook(request, chosen);
}

bool KelvoChooseFile(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                     const wxString& defaultFile, const wxString& wildcard, long style,
                     wxString& chosen)
{
    using platform::gui::PromptRequest;
    PromptRequest request = platform::gui::MakeRequest(PromptRequest::File, parent, message, style);
    request.defaultDir = defaultDir;
    request.defaultValue = defaultFile;
    request.wildcard = wildcard;
    return platform::gui::AskThroughHook(request, chosen);
}

wxString KelvoFileSelector(const wxString& message, const wxString& defaultDir,
                           const wxString& defaultFile, const wxString& wildcard, long style,
                           wxWindow* parent)
{
    wxString chosen;
    // The result can be ignored: chosen starts empty and is set only when a file was picked, so a
    // cancel returns "".
    KelvoChooseFile(parent, message, defaultDir, defaultFile, wildcard, style, chosen);
    return chosen;
}

bool KelvoGetTextFromUser(const wxString& message, const wxString& caption,
                          const wxString& defaultValue, wxString& answer, wxWindow* parent,
                          long style)
{
    using platform::gui::PromptRequest;
    PromptRequest request = platform::gui::MakeRequest(PromptRequest::Text, parent, message, style);
    request.caption = caption;
    request.defaultValue = defaultValue;
    return platform::gui::AskThroughHook(request, answer);
}
