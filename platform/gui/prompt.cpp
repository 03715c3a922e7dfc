#include "platform/gui/prompt.h"

#include "platform/gui/mainthreadcall.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/textdlg.h>

#include <cstdio>
#include <mutex>

namespace platform::gui {
namespace {

std::mutex g_hookLock;
PromptHook g_hook;

bool AskThroughHook(const PromptRequest& request, wxString& answer)
{
    return CallOnMainThread([&]() -> bool {
        PromptHook hook;
        {
            std::lock_guard<std::mutex> lock(g_hookLock);
            hook = g_hook;
        }
        return hook ? hook(request, answer) : ShowRealPrompt(request, answer);
    });
}

}  // namespace

PromptHook SetPromptHook(PromptHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    PromptHook old = g_hook ? std::move(g_hook) : PromptHook(ShowRealPrompt);
    g_hook = std::move(hook);
    return old;
}

bool ShowRealPrompt(const PromptRequest& request, wxString& answer)
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app || !app->IsGUI()) {
        std::fprintf(stderr, "prompt without a display (cancelled): %s\n",
                     request.message.utf8_str().data());
        return false;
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
    wxTextEntryDialog dialog(request.parent, request.message, request.caption,
                             request.defaultValue, wxTextEntryDialogStyle | request.style);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    answer = dialog.GetValue();
    return true;
}

}  // namespace platform::gui

wxString KelvoFileSelector(const wxString& message, const wxString& defaultDir,
                           const wxString& defaultFile, const wxString& wildcard, long style,
                           wxWindow* parent)
{
    platform::gui::PromptRequest request;
    request.kind = platform::gui::PromptRequest::File;
    request.message = message;
    request.defaultDir = defaultDir;
    request.defaultValue = defaultFile;
    request.wildcard = wildcard;
    request.style = style;
    request.parent = parent;
    wxString answer;
    if (!platform::gui::AskThroughHook(request, answer))
        return wxString();
    return answer;
}

bool KelvoGetTextFromUser(const wxString& message, const wxString& caption,
                          const wxString& defaultValue, wxString& answer, wxWindow* parent,
                          long style)
{
    platform::gui::PromptRequest request;
    request.kind = platform::gui::PromptRequest::Text;
    request.message = message;
    request.caption = caption;
    request.defaultValue = defaultValue;
    request.style = style;
    request.parent = parent;
    wxString typed;
    if (!platform::gui::AskThroughHook(request, typed))
        return false;
    answer = typed;
    return true;
}
