/*
 * Shows message boxes for callers on any thread and returns the button pressed. KelvoMessageBox
 * moves to the main thread and runs the hook there, or ShowRealMessageBox when none is set, which
 * computes an answer itself when boxes are recorded or no GUI application exists.
 */
#include "platform/gui/messagebox.h"

#include "platform/gui/mainthreadcall.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform::gui {
namespace {

std::mutex g_hookLock;
MessageBoxHook g_hook;

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    MessageBoxHook old = g_hook ? std::move(g_hook) : MessageBoxHook(ShowRealMessageBox);
    g_hook = std::move(hook);
    return old;
}

int ShowRealMessageBox(const wxString& message, const wxString& caption, long style,
                       wxWindow* parent)
{
    // A program a test starts may be told to write its boxes to a file instead of showing them.
    if (const char* record = std::getenv("KELVO_MESSAGEBOX_RECORD")) {
        // Tested before the application object, so recording works with or without a GUI; the
        // answer is returned even when the file cannot be opened.
        int answer = DismissAnswer(style);
        if (FILE* f = std::fopen(record, "a")) {
            std::fprintf(f, "%s|%s|%d\n", caption.utf8_str().data(), message.utf8_str().data(), answer);
            std::fclose(f);
        }
        return answer;
    }
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app || !app->IsGUI()) {
        int answer = DismissAnswer(style);
        std::fprintf(stderr, "message box without a display (answered %d): %s: %s\n", answer,
                     caption.utf8_str().data(), message.utf8_str().data());
        return answer;
    }
    return wxMessageBox(message, caption, style, parent);
}

int DismissAnswer(long style)
{
    // Cancel wins over No: wxYES_NO | wxCANCEL gives wxCANCEL, while wxYES_NO alone gives wxNO.
    if (style & wxCANCEL)
        return wxCANCEL;
    if ((style & wxYES_NO) == wxYES_NO)
        return wxNO;
    return wxOK;
}

bool IsAnswerOf(long style, int answer)
{
    // wxYES_NO is two bits, so both are compared; a plain & would also accept wxYES on its own.
    bool yesNo = (style & wxYES_NO) == wxYES_NO;
    switch (answer) {
    case wxOK:
        return (style & wxOK) || !yesNo;  // a box without buttons named gets OK
    case wxYES:
    case wxNO:
        return yesNo;
    case wxCANCEL:
        return (style & wxCANCEL) != 0;
    case wxHELP:
        return (style & wxHELP) != 0;
    default:
        return false;
    }
}

}  // namespace platform::gui

int KelvoMessageBox(const wxString& message, const wxString& caption, long style,
                    wxWindow* parent)
{
    using namespace platform::gui;
    // The captured references stay valid because this thread waits until the box is answered or
    // the queued call is dropped.
    return CallOnMainThread([&]() -> int {
        MessageBoxHook hook;
        {
            std::lock_guard<std::mutex> lock(g_hookLock);
            hook = g_hook;
        }
        return hook ? hook(message, caption, style, parent)
                    : ShowRealMessageBox(message, caption, style, parent);
    });
}
