#include "platform/mfc/dialog.h"

#include "platform/mfc/codepage.h"
#include "platform/mfc/dialogscript.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/spinbuttonctrl.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/treectrl.h>
#include <wx/valtext.h>

#include <algorithm>
#include <stdexcept>

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), m_nIDTemplate(templateId)
{
}

const DialogTemplate& CDialog::Template() const
{
    const DialogTemplate* t = AfxFindDialogTemplate(m_nIDTemplate);
    if (!t)
        throw std::logic_error(std::string(GetRuntimeClass()->m_lpszClassName) +
                               ": the resources have no dialog template " +
                               std::to_string(m_nIDTemplate));
    return *t;
}

std::string CDialog::Describe() const
{
    std::string s = std::string(GetRuntimeClass()->m_lpszClassName) + " (dialog " +
                    std::to_string(m_nIDTemplate);
    if (const DialogTemplate* t = AfxFindDialogTemplate(m_nIDTemplate); t && t->caption && *t->caption)
        s += std::string(" \"") + t->caption + "\"";
    return s + ")";
}

namespace {

const char kRadioNoneName[] = "afx-radio-none";

wxBitmap ImageOf(const CDialog& dialog, const DialogItem& item)
{
    const char* const* xpm =
        item.kind == CtlKind::Icon ? AfxFindIcon(item.image) : AfxFindBitmap(item.image);
    if (!xpm)
        throw std::logic_error(dialog.Describe() + ": control " + std::to_string(item.id) +
                               " shows image " + std::to_string(item.image) +
                               ", which the resources lack");
    return wxBitmap(xpm);
}

}  // namespace

void CDialog::CreateControls(wxWindow* parent)
{
    const DialogTemplate& t = Template();
    DialogBaseUnits base = BaseUnitsOf(t);
    wxWindow* previous = nullptr;
    for (const DialogItem& item : t.items) {
        RECT r = MapDialogUnits({item.x, item.y, item.x + item.cx, item.y + item.cy}, base);
        wxPoint pos(r.left, r.top);
        wxSize size(r.right - r.left, r.bottom - r.top);
        wxString text = AfxFromCp1252(item.text ? item.text : "");
        int id = item.id == IDC_STATIC ? wxID_ANY : item.id;
        DWORD style = item.style;
        wxWindow* w = nullptr;
        switch (item.kind) {
        case CtlKind::PushButton: {
            wxButton* b = new wxButton(parent, id, text, pos, size);
            if (style & BS_DEFPUSHBUTTON)
                b->SetDefault();
            w = b;
            break;
        }
        case CtlKind::CheckBox:
            if (style & BS_PUSHLIKE)
                w = new wxToggleButton(parent, id, text, pos, size);
            else
                w = new wxCheckBox(parent, id, text, pos, size);
            break;
        case CtlKind::RadioButton:
            if (style & WS_GROUP) {
                // A hidden first member holds the group's "none checked" state, which the
                // desktop's radio buttons cannot show on their own.
                wxRadioButton* none = new wxRadioButton(parent, wxID_ANY, "", pos, wxSize(1, 1),
                                                        wxRB_GROUP, wxDefaultValidator,
                                                        kRadioNoneName);
                none->Hide();
                none->SetValue(true);
            }
            w = new wxRadioButton(parent, id, text, pos, size);
            break;
        case CtlKind::GroupBox:
            w = new wxStaticBox(parent, id, text, pos, size);
            break;
        case CtlKind::LText:
        case CtlKind::CText:
        case CtlKind::RText: {
            long align = item.kind == CtlKind::CText   ? wxALIGN_CENTRE_HORIZONTAL
                         : item.kind == CtlKind::RText ? wxALIGN_RIGHT
                                                       : wxALIGN_LEFT;
            w = new wxStaticText(parent, id, text, pos, size, align | wxST_NO_AUTORESIZE);
            break;
        }
        case CtlKind::Icon:
        case CtlKind::Bitmap:
            w = new wxStaticBitmap(parent, id, ImageOf(*this, item), pos,
                                   item.cx && item.cy ? size : wxDefaultSize);
            break;
        case CtlKind::Edit: {
            long s = 0;
            if (style & ES_MULTILINE)
                s |= wxTE_MULTILINE | ((style & WS_HSCROLL) ? wxTE_DONTWRAP : 0);
            if (style & ES_READONLY)
                s |= wxTE_READONLY;
            if (style & ES_RIGHT)
                s |= wxTE_RIGHT;
            else if (style & ES_CENTER)
                s |= wxTE_CENTRE;
            wxTextCtrl* e = new wxTextCtrl(parent, id, text, pos, size, s);
            if (style & ES_NUMBER)
                e->SetValidator(wxTextValidator(wxFILTER_DIGITS));
            if (style & ES_UPPERCASE) {
                // Typed letters go in as capitals, at the caret.
                e->Bind(wxEVT_CHAR, [e](wxKeyEvent& k) {
                    wxChar c = k.GetUnicodeKey();
                    wxString up = wxString(c).Upper();
                    if (c != WXK_NONE && !k.HasAnyModifiers() && up != wxString(c) &&
                        e->IsEditable()) {
                        e->WriteText(up);
                        return;
                    }
                    k.Skip();
                });
            }
            w = e;
            break;
        }
        case CtlKind::ComboBox: {
            long s = ((style & 0x3) == CBS_DROPDOWNLIST) ? wxCB_READONLY : wxCB_DROPDOWN;
            if (style & CBS_SORT)
                s |= wxCB_SORT;
            // The template's height includes the opened list; the closed box is one line.
            w = new wxComboBox(parent, id, wxString(), pos, wxSize(size.x, -1), 0, nullptr, s);
            break;
        }
        case CtlKind::ListBox: {
            long s = (style & LBS_EXTENDEDSEL)   ? wxLB_EXTENDED
                     : (style & LBS_MULTIPLESEL) ? wxLB_MULTIPLE
                                                 : wxLB_SINGLE;
            if (style & LBS_SORT)
                s |= wxLB_SORT;
            w = new wxListBox(parent, id, pos, size, 0, nullptr, s);
            break;
        }
        case CtlKind::ListView:
            w = new wxListCtrl(parent, id, pos, size,
                               wxLC_REPORT | ((style & LVS_SINGLESEL) ? wxLC_SINGLE_SEL : 0) |
                                   wxBORDER_SUNKEN);
            break;
        case CtlKind::TreeView: {
            long s = wxTR_HIDE_ROOT | wxTR_SINGLE | wxTR_LINES_AT_ROOT;
            s |= (style & TVS_HASBUTTONS) ? wxTR_HAS_BUTTONS : wxTR_NO_BUTTONS;
            if (!(style & TVS_HASLINES))
                s |= wxTR_NO_LINES;
            wxTreeCtrl* tree = new wxTreeCtrl(parent, id, pos, size, s | wxBORDER_SUNKEN);
            tree->AddRoot("");
            w = tree;
            break;
        }
        case CtlKind::Progress:
            w = new wxGauge(parent, id, 100, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
            break;
        case CtlKind::UpDown: {
            wxSpinButton* spin =
                new wxSpinButton(parent, id, pos, size, wxSP_VERTICAL | wxSP_ARROW_KEYS);
            spin->SetRange(0, 100);
            wxWindow* buddy = (style & UDS_AUTOBUDDY) ? previous : nullptr;
            if (buddy && (style & UDS_ALIGNRIGHT)) {
                // Sits at the right end of its buddy, which gives up that room.
                wxRect b = buddy->GetRect();
                int width = spin->GetBestSize().x;
                buddy->SetSize(b.width - width, b.height);
                spin->SetSize(b.x + b.width - width, b.y, width, b.height);
            }
            CSpinButtonCtrl::SetBuddyOf(spin, buddy, (style & UDS_SETBUDDYINT) != 0);
            w = spin;
            break;
        }
        }
        // The desktop's widgets may need more room than the system's: never less than
        // their smallest size.
        if (item.kind != CtlKind::GroupBox && item.kind != CtlKind::LText &&
            item.kind != CtlKind::CText && item.kind != CtlKind::RText &&
            item.kind != CtlKind::ListView && item.kind != CtlKind::TreeView &&
            item.kind != CtlKind::ListBox) {
            wxSize now = w->GetSize(), min = w->GetBestSize();
            if (item.kind != CtlKind::UpDown && item.kind != CtlKind::PushButton)
                min.x = 0;
            if (item.kind == CtlKind::PushButton)
                min.x = std::min(min.x, now.x);
            if (now.x < min.x || now.y < min.y)
                w->SetSize(std::max(now.x, min.x), std::max(now.y, min.y));
        }
        if (style & WS_DISABLED)
            w->Enable(false);
        if (item.styleNot & WS_VISIBLE)
            w->Show(false);
        previous = w;
    }
}

void CDialog::InitWindow(wxWindow* window)
{
    window->SetFont(TemplateFont(Template()));
    Attach(HwndOf(window));
    CreateControls(window);
    RouteChildEvents();
    m_ended = false;
    m_result = 0;
    OnInitDialog();
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

namespace {

wxDialog* MakeDialogWindow(const DialogTemplate& t, CWnd* parent)
{
    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
    if ((t.style & WS_CAPTION) && !(t.style & WS_SYSMENU))
        style = wxCAPTION;
    wxWindow* owner = parent && parent->m_hWnd ? parent->GetWx() : nullptr;
    wxDialog* d = new wxDialog(owner, wxID_ANY, AfxFromCp1252(t.caption), wxDefaultPosition,
                               wxDefaultSize, style);
    d->SetFont(TemplateFont(t));
    RECT size = MapDialogUnits({0, 0, t.cx, t.cy}, BaseUnitsOf(t));
    d->SetClientSize(size.right, size.bottom);
    d->SetEscapeId(IDCANCEL);
    d->SetAffirmativeId(IDOK);
    return d;
}

}  // namespace

INT_PTR CDialog::DoModal()
{
    const DialogTemplate& t = Template();
    wxDialog* d = MakeDialogWindow(t, m_pParentWnd);
    m_ownsWindow = true;
    try {
        InitWindow(d);
    } catch (...) {
        DestroyWindow();
        throw;
    }
    if (m_ended) {
        // Ended while initialising.
    } else if (DialogScript::IsInstalled()) {
        d->CentreOnScreen();
        d->Show();
        if (!DialogScript::Run(*this, m_nIDTemplate, t.caption ? t.caption : "")) {
            EndDialog(IDCANCEL);
        } else if (!m_ended && m_hWnd) {
            DialogScript::Report(Describe() + " was left open by the script");
            EndDialog(IDCANCEL);
        }
    } else {
        d->CentreOnScreen();
        d->ShowModal();
    }
    int result = m_result;
    DestroyWindow();
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    wxDialog* d = MakeDialogWindow(Template(), parent);
    m_ownsWindow = true;
    InitWindow(d);
    d->Show();
    return TRUE;
}

void CDialog::EndDialog(int result)
{
    m_ended = true;
    m_result = result;
    if (wxDialog* d = m_hWnd ? dynamic_cast<wxDialog*>(GetWx()) : nullptr)
        if (d->IsModal())
            d->EndModal(result);
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}
