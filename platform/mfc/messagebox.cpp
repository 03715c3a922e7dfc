/*
 * Translates a box type into toolkit style bits, shows the box through the shared hook, and
 * translates the toolkit's answer back into an ID value. The same type is used in both directions,
 * because several button sets share one toolkit style and only the type tells them apart
 * afterwards. Both AfxMessageBox forms end in AfxShowMessageBox.
 */
#include "platform/mfc/messagebox.h"

#include "platform/gui/messagebox.h"
#include "platform/mfc/codepage.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/wnd.h"

#include <wx/defs.h>

#include <stdexcept>
#include <string>

long AfxMessageBoxStyle(UINT type)
{
    long style = 0;
    // The type packs separate fields. MB_YESNO with MB_ICONQUESTION and MB_DEFBUTTON2 is 0x124: 4
    // picks the buttons, 0x20 the icon and 0x100 the default button.
    switch (type & 0xF) {
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
        style = wxOK | wxCANCEL;
        break;
    case MB_YESNOCANCEL:
    case MB_ABORTRETRYIGNORE:
        style = wxYES_NO | wxCANCEL;
        break;
    case MB_YESNO:
        style = wxYES_NO;
        break;
    default:
        style = wxOK;
        break;
    }
    switch (type & 0xF0) {
    case MB_ICONHAND:
        style |= wxICON_ERROR;
        break;
    case MB_ICONQUESTION:
        style |= wxICON_QUESTION;
        break;
    case MB_ICONEXCLAMATION:
        style |= wxICON_WARNING;
        break;
    case MB_ICONASTERISK:
        style |= wxICON_INFORMATION;
        break;
    default:
        break;
    }
    // The second button is No when the box has Yes and No, otherwise Cancel.
    if (type & MB_DEFBUTTON2)
        style |= (style & wxYES_NO) ? wxNO_DEFAULT : wxCANCEL_DEFAULT;
    return style | wxCENTRE;
}

int AfxMessageBoxAnswer(UINT type, int answer)
{
    UINT kind = type & 0xF;
    switch (answer) {
    case wxOK:
        return kind == MB_RETRYCANCEL ? IDRETRY : IDOK;
    case wxYES:
        return kind == MB_ABORTRETRYIGNORE ? IDABORT : IDYES;
    case wxNO:
        return kind == MB_ABORTRETRYIGNORE ? IDRETRY : IDNO;
    case wxCANCEL:
        return kind == MB_ABORTRETRYIGNORE ? IDIGNORE : IDCANCEL;
    // An answer outside the four known ones counts as Cancel.
    default:
        return IDCANCEL;
    }
}

int AfxShowMessageBox(LPCTSTR text, LPCTSTR caption, UINT type, CWnd* parent)
{
    CWinApp* app = AfxGetApp();
    // Without a caption or an application name the title is empty, never null.
    const char* title = caption ? caption : (app && app->m_pszAppName ? app->m_pszAppName : "");
    int answer = KelvoMessageBox(AfxFromCp1252(text), AfxFromCp1252(title),
                                 AfxMessageBoxStyle(type), parent ? parent->GetWx() : nullptr);
    return AfxMessageBoxAnswer(type, answer);
}

int AfxMessageBox(LPCTSTR text, UINT type, UINT)
{
    return AfxShowMessageBox(text, nullptr, type, nullptr);
}

int AfxMessageBox(UINT stringId, UINT type, UINT)
{
    const char* text = AfxFindString(stringId);
    if (!text)
        throw std::logic_error("message box of string " + std::to_string(stringId) +
                               ", which the string table lacks");
    return AfxShowMessageBox(text, nullptr, type, nullptr);
}
