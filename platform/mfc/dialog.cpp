/*
 * Turns a dialog template from the resources into a live toolkit window and runs it, modally or
 * not. Both ways of opening pass through InitWindow, which makes one control per template item,
 * lets OnInitDialog fill them, and then lays them out again for what they now show. Layout
 * measures each widget, hands the needs to DialogLayout::Arrange and applies the rectangles it
 * returns. The window lists run parallel to the template's items, so a control and its item are
 * matched by index alone. EndDialog records the result that DoModal returns once the window is
 * gone.
 */
#include "platform/mfc/dialog.h"

#include "platform/mfc/codepage.h"
#include "platform/mfc/dialoglayout.h"
#include "platform/mfc/dialogscript.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/spinbuttonctrl.h"
#include "platform/mfc/toolkitsize.h"

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/treectrl.h>
#include <wx/valtext.h>
#include <wx/weakref.h>

#include <algorithm>
#include <stdexcept>

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

// Remembers the id and the parent; the template is not looked up until something needs it, so a
// wrong id shows itself at that point and not here.
CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), m_nIDTemplate(templateId)
{
}

const DialogTemplate& CDialog::Template() const
{
    // The lookup is repeated on each call and nothing is cached, so a change of m_nIDTemplate, as
    // in Create, takes effect at once.
    const DialogTemplate* t = AfxFindDialogTemplate(m_nIDTemplate);
    if (!t)
        throw std::logic_error(std::string(GetRuntimeClass()->m_lpszClassName) +
                               ": the resources have no dialog template " +
                               std::to_string(m_nIDTemplate));
    return *t;
}

std::string CDialog::Describe() const
{
    // Looks the template up directly instead of through Template(), which throws: a description is
    // wanted in error messages too, even for a dialog without a template. The form is CMyDialog
    // (dialog 130 "Options"), and the quoted part is left out for a null or empty caption.
    std::string s = std::string(GetRuntimeClass()->m_lpszClassName) + " (dialog " +
                    std::to_string(m_nIDTemplate);
    if (const DialogTemplate* t = AfxFindDialogTemplate(m_nIDTemplate); t && t->caption && *t->caption)
        s += std::string(" \"") + t->caption + "\"";
    return s + ")";
}

namespace {

// Window name of the hidden button that opens each radio group. It has no label and no fixed id,
// so the name is what tells it from the template's own buttons.
const char kRadioNoneName[] = "afx-radio-none";

// Icons and bitmaps are looked up separately, so the item's kind decides which lookup its image
// number goes to. A number that is not found throws, naming the dialog and the control.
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

// Makes the windows in template order and returns them in that order, one per item: made[i]
// belongs to t.items[i], which ArrangeControls depends on. The hidden radio buttons are extra
// children of parent and stay out of the list, or every later index would be off by one.
static std::vector<wxWindow*> MakeTemplateControls(const DialogTemplate& t, wxWindow* parent,
                                            const CDialog& owner)
{
    DialogBaseUnits base = BaseUnitsOf(t);
    std::vector<wxWindow*> made;
    wxWindow* previous = nullptr;
    for (const DialogItem& item : t.items) {
        // The item's two corners are mapped and the size is taken from their difference, the same
        // way ArrangeControls does it later.
        RECT r = MapDialogUnits({item.x, item.y, item.x + item.cx, item.y + item.cy}, base);
        wxPoint pos(r.left, r.top);
        // At least one pixel each way, so an item with no width or height still gives a usable
        // size.
        wxSize size(std::max<int>(1, r.right - r.left), std::max<int>(1, r.bottom - r.top));
        // Controls with a size of the toolkit's own are made at that size and get their place
        // when the template is laid out: squeezed into the units' rectangle for a moment, the
        // toolkit would complain of a size below its smallest.
        bool ownSize = item.kind == CtlKind::PushButton || item.kind == CtlKind::CheckBox ||
                       item.kind == CtlKind::RadioButton || item.kind == CtlKind::UpDown ||
                       item.kind == CtlKind::ComboBox ||
                       (item.kind == CtlKind::Edit && !(item.style & ES_MULTILINE));
        if (ownSize)
            size = wxDefaultSize;
        wxString text = AfxFromCp1252(item.text ? item.text : "");
        // Items with IDC_STATIC all carry the same number; the toolkit gives each an id of its own
        // instead.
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
                // Hidden and checked from the start: a new group shows no choice until a button of
                // the template is set, which unchecks this one.
                none->Hide();
                none->SetValue(true);
            }
            // Made without wxRB_GROUP, so it joins the group that the latest hidden button opened.
            // The order of creation is what forms the groups.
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
            // Without wxST_NO_AUTORESIZE the label would resize itself whenever its text changes
            // and undo the size the layout gave it.
            w = new wxStaticText(parent, id, text, pos, size, align | wxST_NO_AUTORESIZE);
            break;
        }
        case CtlKind::Icon:
        case CtlKind::Bitmap:
            // An item without a width or a height takes the size of its picture.
            w = new wxStaticBitmap(parent, id, ImageOf(owner, item), pos,
                                   item.cx && item.cy ? size : wxDefaultSize);
            break;
        case CtlKind::Edit: {
            long s = 0;
            // A multi-line text wraps at its width unless it scrolls sideways as the user types.
            if (style & ES_MULTILINE)
                s |= wxTE_MULTILINE | ((style & ES_AUTOHSCROLL) ? wxTE_DONTWRAP : 0);
            if (style & ES_READONLY)
                s |= wxTE_READONLY;
            if (style & ES_RIGHT)
                s |= wxTE_RIGHT;
            else if (style & ES_CENTER)
                s |= wxTE_CENTRE;
            wxTextCtrl* e = new wxTextCtrl(parent, id, text, pos, size, s);
            if (style & ES_MULTILINE)
                AfxShowScrollBars(e);
            // The validator filters typed characters: digits pass, a minus sign or a decimal point
            // does not.
            if (style & ES_NUMBER)
                e->SetValidator(wxTextValidator(wxFILTER_DIGITS));
            if (style & ES_UPPERCASE) {
                // Typed letters go in as capitals, at the caret.
                e->Bind(wxEVT_CHAR, [e](wxKeyEvent& k) {
                    wxChar c = k.GetUnicodeKey();
                    wxString up = wxString(c).Upper();
                    // Capitals and digits equal their upper form and go on to the toolkit
                    // unchanged, as do keys without a character and typing in a read-only field.
                    if (c != WXK_NONE && !k.HasAnyModifiers() && up != wxString(c) &&
                        e->IsEditable()) {
                        // Writes the capital in place of the typed letter. Returning without Skip
                        // keeps the toolkit from inserting the small letter as well.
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
            // The low two bits hold the combo box's type as a number, not as flags: CBS_DROPDOWN
            // is 2 and CBS_DROPDOWNLIST is 3, so a test of a single bit would confuse them.
            long s = ((style & 0x3) == CBS_DROPDOWNLIST) ? wxCB_READONLY : wxCB_DROPDOWN;
            if (style & CBS_SORT)
                s |= wxCB_SORT;
            // The template's height includes the opened list; the closed box is one line.
            w = new wxComboBox(parent, id, wxString(), pos, size, 0, nullptr, s);
            break;
        }
        case CtlKind::ListBox: {
            // LBS_EXTENDEDSEL is tested first and wins when a template sets both selection styles.
            long s = (style & LBS_EXTENDEDSEL)   ? wxLB_EXTENDED
                     : (style & LBS_MULTIPLESEL) ? wxLB_MULTIPLE
                                                 : wxLB_SINGLE;
            if (style & LBS_SORT)
                s |= wxLB_SORT;
            w = new wxListBox(parent, id, pos, size, 0, nullptr, s);
            AfxShowScrollBars(w);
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
            // The toolkit's tree has a single root. This one is hidden by wxTR_HIDE_ROOT, so items
            // added beneath it appear as the top level.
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
            // A starting range. The program may set another during initialisation, and the next
            // layout reads the range in force to size the field beside the button.
            spin->SetRange(0, 100);
            // The buddy is the window of the item just before this one, so the order of the
            // template's items matters. It is null for the first item.
            wxWindow* buddy = (style & UDS_AUTOBUDDY) ? previous : nullptr;
            CSpinButtonCtrl::SetBuddyOf(spin, buddy, (style & UDS_SETBUDDYINT) != 0);
            w = spin;
            break;
        }
        }
        if (style & WS_DISABLED)
            w->Enable(false);
        // A hidden control is still made and listed, so that the indexes hold and the program can
        // show it later.
        if (item.styleNot & WS_VISIBLE)
            w->Show(false);
        made.push_back(w);
        previous = w;
    }
    return made;
}

namespace {

// What a control needs, measured on the toolkit's own widget.
DialogLayout::Item Measure(const DialogItem& item, wxWindow* w, const RECT& mapped,
                           DialogBaseUnits base, int buttonMargins, int spinOf)
{
    AfxRealiseForMeasuring(w);
    DialogLayout::Item m;
    m.rect = mapped;
    int width = mapped.right - mapped.left, height = mapped.bottom - mapped.top;
    switch (item.kind) {
    case CtlKind::PushButton:
        // The mnemonic's ampersand is not drawn, so "&OK" is measured as "OK". The margins come
        // from the caller, which measures them once for the whole dialog.
        m.needWidth = AfxWidestLine(w, wxControl::RemoveMnemonics(w->GetLabel())) + buttonMargins;
        m.needHeight = AfxToolkitHeight(w);
        break;
    case CtlKind::CheckBox:
    case CtlKind::RadioButton:
        // A push-like button has no mark beside its text and is measured as a push button is; for
        // the others the toolkit's own width is asked.
        if (item.style & BS_PUSHLIKE)
            m.needWidth = AfxWidestLine(w, wxControl::RemoveMnemonics(w->GetLabel())) + buttonMargins;
        else
            m.needWidth = AfxToolkitWidth(w);
        m.needHeight = AfxToolkitHeight(w);
        break;
    case CtlKind::GroupBox:
        // As a container the box widens in Arrange when a control inside it moves or grows to the
        // right; as a stretching item its bottom edge moves down with the rows it encloses.
        m.container = true;
        m.stretches = true;
        if (!w->GetLabel().empty())
            m.needWidth = w->GetTextExtent(wxControl::RemoveMnemonics(w->GetLabel())).x + 4 * base.cx;
        break;
    case CtlKind::LText:
    case CtlKind::CText:
    case CtlKind::RText: {
        wxString text = static_cast<wxStaticText*>(w)->GetLabelText();
        if (text.empty())
            break;
        int line = AfxLineHeight(w);
        // Rows that fit the template's height, one at least: a height of 32 with lines of 15 gives
        // 2, a height of 10 gives 1.
        int lines = std::max(1, height / line);
        if (lines == 1 && text.Find('\n') == wxNOT_FOUND) {
            m.needWidth = AfxWidestLine(w, text);
            m.needHeight = line;
            break;
        }
        // Wrapped text: as wide as its lines fit in the rows it was given, never wider than
        // the text on one line; taller where it still needs more lines.
        int widest = AfxWidestLine(w, text);
        int fit = width;
        // A count of 0 means that the text cannot be wrapped at that width, so it is treated like
        // too many lines and starts the search for a wider fit.
        if (AfxWrappedLines(w, text, fit) == 0 || AfxWrappedLines(w, text, fit) > lines) {
            // Halves the range down to the narrowest width that keeps the text within its rows.
            // From 100 to 180 it tries 140 first: if the text fits, 140 becomes the upper end,
            // otherwise 141 the lower. The upper end is at least the widest line, where no line
            // needs wrapping.
            int low = width, high = std::max(width, widest);
            while (low < high) {
                int mid = (low + high) / 2;
                int n = AfxWrappedLines(w, text, mid);
                if (n != 0 && n <= lines)
                    high = mid;
                else
                    low = mid + 1;
            }
            fit = high;
        }
        // Long texts keep their width and take more rows instead; a label of two rows widens.
        if (lines > 2 && fit > width + width / 4 && AfxWrappedLines(w, text, width) != 0)
            fit = width;
        m.needWidth = fit;
        // Counted again at the width finally chosen, since going back to the template's width can
        // take more rows than the template gave.
        m.needHeight = AfxWrappedLines(w, text, fit) * line;
        m.stretches = true;
        break;
    }
    case CtlKind::Icon:
    case CtlKind::Bitmap:
        // A picture the window does not show takes no room from the others.
        if (!w->IsShown())
            break;
        m.needWidth = w->GetBestSize().x;
        m.needHeight = w->GetBestSize().y;
        break;
    case CtlKind::Edit: {
        wxTextCtrl* e = static_cast<wxTextCtrl*>(w);
        // A multi-line field scrolls, so it asks for no room for its text and just follows the
        // rows it spans.
        if (e->IsMultiLine()) {
            m.stretches = true;
            break;
        }
        // Room for its value, and for two digits at least.
        int text = std::max(w->GetTextExtent(e->GetValue()).x, w->GetTextExtent("00").x);
        m.needWidth = text + AfxFieldFrame(w);
        m.needHeight = AfxToolkitHeight(w);
        break;
    }
    // Wide enough for the current value and the longest entry; an empty box with no entries keeps
    // the template's width. Of the template's height at most twelve units count for the closed
    // box: with base.cy at 16 that is 12 * 16 / 8 = 24 pixels.
    case CtlKind::ComboBox: {
        wxComboBox* c = static_cast<wxComboBox*>(w);
        int text = w->GetTextExtent(c->GetValue()).x;
        for (unsigned i = 0; i < c->GetCount(); ++i)
            text = std::max(text, w->GetTextExtent(c->GetString(i)).x);
        if (text > 0)
            m.needWidth = text + AfxFieldFrame(w);
        m.needHeight = AfxToolkitHeight(w);
        // The template's rectangle counts the opened list: the closed box is a row.
        m.rect.bottom = m.rect.top + std::min(height, MulDiv(12, base.cy, 8));
        break;
    }
    case CtlKind::ListBox:
    case CtlKind::ListView:
    case CtlKind::TreeView:
        m.stretches = true;
        break;
    case CtlKind::Progress:
        // Placed at the toolkit's own height once laid out.
        m.needHeight = AfxToolkitOwnHeight(w);
        break;
    case CtlKind::UpDown:
        // With spinOf set, Arrange adds this width to the need of the buddy and places the button
        // at the right end of the buddy's rectangle.
        m.needWidth = AfxToolkitWidth(w);
        m.needHeight = AfxToolkitHeight(w);
        m.spinOf = spinOf;
        break;
    }
    return m;
}

}  // namespace

namespace {

// The frame of a scrolled list or text: a line above and below its rows.
const int kScrolledFrame = 2;

// A list box (unless its template says otherwise) and a multi-line text show whole rows: their
// height, shortened to the last whole row.
int WholeRows(const DialogItem& item, wxWindow* w, const RECT& r)
{
    int height = r.bottom - r.top;
    int row = 0;
    if (item.kind == CtlKind::ListBox && !(item.style & LBS_NOINTEGRALHEIGHT))
        row = AfxListRowHeight(w);
    else if (item.kind == CtlKind::Edit && (item.style & ES_MULTILINE))
        row = AfxLineHeight(w);
    // Without a row height, or with room for no more than one row, the height stays as it is;
    // rounding down could leave no row at all.
    if (row <= 0 || height <= kScrolledFrame + row)
        return height;
    // With a height of 100 and rows of 15, (100 - 2) / 15 gives 6 rows, so the control becomes 6 *
    // 15 + 2 = 92 high.
    return (height - kScrolledFrame) / row * row + kScrolledFrame;
}

}  // namespace

// Starts from the template's rectangles on every call, not from where the controls stand now, so
// repeated layouts do not add up. Every control is measured before the first is moved, because the
// place of one depends on the needs of the others.
SIZE CDialog::ArrangeControls(const DialogTemplate& t, const std::vector<wxWindow*>& controls,
                              wxWindow* parent)
{
    DialogBaseUnits base = BaseUnitsOf(t);
    int buttonMargins = AfxButtonMargins(parent, false);
    std::vector<DialogLayout::Item> items;
    for (size_t i = 0; i < t.items.size() && i < controls.size(); ++i) {
        const DialogItem& item = t.items[i];
        RECT mapped = MapDialogUnits({item.x, item.y, item.x + item.cx, item.y + item.cy}, base);
        // -1 leaves the spin button in a rectangle of its own. Only one that takes the item before
        // it as buddy and aligns to its right shares that item's rectangle.
        int spinOf = -1;
        if (item.kind == CtlKind::UpDown && (item.style & UDS_AUTOBUDDY) &&
            (item.style & UDS_ALIGNRIGHT) && i > 0)
            spinOf = static_cast<int>(i) - 1;
        items.push_back(Measure(item, controls[i], mapped, base, buttonMargins, spinOf));
        // The field beside a spin button holds the widest number of the button's range, and
        // four digits at least.
        if (spinOf >= 0 && t.items[spinOf].kind == CtlKind::Edit)
            if (wxSpinButton* spin = dynamic_cast<wxSpinButton*>(controls[i])) {
                // The buddy comes earlier in the template, so its entry in items is already there
                // and can be widened after the fact.
                wxWindow* field = controls[spinOf];
                int text = field->GetTextExtent("0000").x;
                // Both ends are measured because the minus sign can make the lower one longer. For
                // 0 to 100 the four zeros win; for -32000 to 32000 the lower end does.
                for (int value : {spin->GetMin(), spin->GetMax()})
                    text = std::max(text, field->GetTextExtent(wxString::Format("%d", value)).x);
                DialogLayout::Item& buddy = items[spinOf];
                buddy.needWidth = std::max(buddy.needWidth, text + AfxFieldFrame(field));
            }
    }
    RECT client = MapDialogUnits({0, 0, t.cx, t.cy}, base);
    // Seven dialog units each way, the most that Arrange keeps free between a control that grew
    // and the window's edge.
    RECT margin = MapDialogUnits({0, 0, 7, 7}, base);
    SIZE size{client.right, client.bottom};
    // Arrange takes size by reference and enlarges it where the controls need more, so what is
    // returned below is the laid-out client size and not the template's.
    std::vector<RECT> placed = DialogLayout::Arrange(items, size, {margin.right, margin.bottom});
    for (size_t i = 0; i < placed.size(); ++i) {
        const RECT& r = placed[i];
        if (t.items[i].kind == CtlKind::ComboBox) {
            // A height of -1 leaves the closed box's height to the toolkit.
            controls[i]->SetSize(r.left, r.top, r.right - r.left, -1);
        } else if (t.items[i].kind == CtlKind::Progress) {
            // The toolkit draws its bar at the bottom of a taller rectangle: the bar gets its
            // own height, in the middle of the rectangle the template gave it.
            int own = std::min<int>(AfxToolkitOwnHeight(controls[i]), r.bottom - r.top);
            // In a rectangle from 100 to 130, a bar 6 high gets its top at (100 + 130 - 6) / 2 =
            // 112.
            int top = (r.top + r.bottom - own) / 2;
            controls[i]->SetSize(r.left, top, r.right - r.left, own);
        } else {
            controls[i]->SetSize(r.left, r.top, r.right - r.left, WholeRows(t.items[i], controls[i], r));
        }
    }
    return size;
}

void CDialog::CreateControls(wxWindow* parent)
{
    std::vector<wxWindow*> made = MakeTemplateControls(Template(), parent, *this);
    // The windows belong to their parent. Weak references turn null when a control is destroyed,
    // which Rearrange checks, where plain pointers would dangle.
    m_controls.assign(made.begin(), made.end());
    m_laidOut = ArrangeControls(Template(), made, parent);
}

SIZE CDialog::Rearrange()
{
    std::vector<wxWindow*> controls;
    for (const wxWeakRef<wxWindow>& w : m_controls) {
        if (!w)
            return m_laidOut;  // the program took a control away: the layout stays
        controls.push_back(w.get());
    }
    // Without an attached window, or before any controls were made, there is nothing to move and
    // the last size is returned.
    if (m_hWnd && !controls.empty()) {
        m_laidOut = ArrangeControls(Template(), controls, GetWx());
        OnControlsArranged();
    }
    return m_laidOut;
}

// Measures the controls as the template alone fills them: OnInitDialog does not run, so texts and
// entries it would add are not counted. The dialog's own window and m_controls stay untouched.
SIZE CDialog::MeasureTemplate(wxWindow* parent) const
{
    wxPanel* panel = new wxPanel(parent, wxID_ANY, wxPoint(-2000, -2000), wxSize(10, 10));
    panel->Hide();
    // The font is set before the controls are made, because they take it from their parent and all
    // measuring depends on it.
    panel->SetFont(TemplateFont(Template()));
    std::vector<wxWindow*> made = MakeTemplateControls(Template(), panel, *this);
    SIZE size = ArrangeControls(Template(), made, panel);
    // Destroying the panel takes its child controls with it.
    panel->Destroy();
    return size;
}

// The order matters: the font comes before the controls that inherit it, and the window is
// attached and the child events routed before OnInitDialog works with the controls.
void CDialog::InitWindow(wxWindow* window)
{
    window->SetFont(TemplateFont(Template()));
    Attach(HwndOf(window));
    CreateControls(window);
    RouteChildEvents();
    // Cleared before OnInitDialog, which may itself call EndDialog; clearing it afterwards would
    // lose that. It also lets one object be opened again.
    m_ended = false;
    m_result = 0;
    OnInitDialog();
    // What the initialisation put in (texts, drop-down items) may need more room.
    if (m_hWnd) {
        SIZE size = Rearrange();
        if (dynamic_cast<wxDialog*>(window)) {
            // Grows the client area where the controls need it and never shrinks it. A host window
            // that is not a wxDialog keeps its size.
            wxSize now = window->GetClientSize();
            window->SetClientSize(std::max<int>(now.x, size.cx), std::max<int>(now.y, size.cy));
        }
    }
}

// Loads the members into the controls. An override that calls this first finds the controls
// filled. InitWindow does not look at the returned value.
BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

namespace {

wxDialog* MakeDialogWindow(const DialogTemplate& t, CWnd* parent)
{
    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
    // A caption without WS_SYSMENU means a title bar with no close box.
    if ((t.style & WS_CAPTION) && !(t.style & WS_SYSMENU))
        style = wxCAPTION;
    // A parent object without a window of its own cannot own the dialog, which then has no owner.
    wxWindow* owner = parent && parent->m_hWnd ? parent->GetWx() : nullptr;
    wxDialog* d = new wxDialog(owner, wxID_ANY, AfxFromCp1252(t.caption), wxDefaultPosition,
                               wxDefaultSize, style);
    d->SetFont(TemplateFont(t));
    RECT size = MapDialogUnits({0, 0, t.cx, t.cy}, BaseUnitsOf(t));
    d->SetClientSize(size.right, size.bottom);  // grown to the controls once they exist
    d->SetEscapeId(IDCANCEL);
    d->SetAffirmativeId(IDOK);
    return d;
}

}  // namespace

INT_PTR CDialog::DoModal()
{
    // Fetched before anything is made, so a missing template throws with no window left to clean
    // up.
    const DialogTemplate& t = Template();
    wxDialog* d = MakeDialogWindow(t, m_pParentWnd);
    m_ownsWindow = true;
    try {
        InitWindow(d);
    } catch (...) {
        // Initialisation can throw, for instance over a picture the resources lack. The window is
        // removed first, then the caller gets the same exception.
        DestroyWindow();
        throw;
    }
    // EndDialog during OnInitDialog finds no modal loop to end and just records its value. The
    // window is then never shown, as ShowModal would wait for an end that has already happened.
    if (m_ended) {
        // Ended while initialising.
    } else if (DialogScript::IsInstalled()) {
        d->CentreOnScreen();
        d->Show();
        // A script takes the place of the modal loop. Whether it fails or leaves the dialog open,
        // the dialog ends as cancelled, so DoModal returns in either case.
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
    // Taken from m_result and not from ShowModal, so that all three paths above return alike: the
    // value given to EndDialog, or the 0 set by InitWindow.
    int result = m_result;
    DestroyWindow();
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    // Set before Template() is called, which looks up the id stored here.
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
    // Recorded before the modal check, because a dialog that is initialising, modeless or run by a
    // script has no loop to end and is known as ended by these members alone.
    m_ended = true;
    m_result = result;
    // The window may be gone, or be a host other than a wxDialog. EndModal is for a dialog that is
    // running modally, hence the second check.
    if (wxDialog* d = m_hWnd ? dynamic_cast<wxDialog*>(GetWx()) : nullptr)
        if (d->IsModal())
            d->EndModal(result);
}

void CDialog::OnOK()
{
    // If a field does not pass its check the dialog stays open for the user to correct it.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

// Reads nothing from the controls, so the members keep the values they had.
void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}
