#include "platform/mfc/toolkitsize.h"

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <algorithm>
#include <map>
#include <vector>

#include <dlfcn.h>

namespace {

// Room a window frame takes beside a centred title: its close button and margins on both sides.
const int kTitleMargin = 96;
// A list heading's margins and the room of its sort mark.
const int kHeadingMargin = 12;

// The toolkit's functions, found in the process (the GUI library has loaded the toolkit).
template <class F>
F Toolkit(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Realises a widget and every widget inside it (a drop-down's text field sizes the drop-down).
void RealiseTree(void* widget, void* = nullptr)
{
    using Realize = void (*)(void*);
    using TypeOf = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using ForAll = void (*)(void*, void (*)(void*, void*), void*);
    static Realize realize = Toolkit<Realize>("gtk_widget_realize");
    static TypeOf containerType = Toolkit<TypeOf>("gtk_container_get_type");
    static IsA isA = Toolkit<IsA>("g_type_check_instance_is_a");
    static ForAll forAll = Toolkit<ForAll>("gtk_container_forall");
    if (!realize)
        return;
    realize(widget);
    if (containerType && isA && forAll && isA(widget, containerType()))
        forAll(widget, RealiseTree, nullptr);
}

// Asks the toolkit for a preferred size; a hidden widget answers nothing, so it is made visible
// to the toolkit for the question (it is not on the screen: its window is not shown yet, or it
// stays hidden behind the toolkit's back only for this call).
int Preferred(wxWindow* w, const char* function)
{
    using Preferred = void (*)(void*, int*, int*);
    using GetVisible = int (*)(void*);
    using SetVisible = void (*)(void*, int);
    Preferred preferred = Toolkit<Preferred>(function);
    static GetVisible getVisible = Toolkit<GetVisible>("gtk_widget_get_visible");
    static SetVisible setVisible = Toolkit<SetVisible>("gtk_widget_set_visible");
    void* widget = w->GetHandle();
    if (!preferred || !getVisible || !setVisible || !widget)
        return -1;
    bool hidden = !getVisible(widget);
    if (hidden)
        setVisible(widget, 1);
    int minimum = 0, natural = 0;
    preferred(widget, &minimum, &natural);
    if (hidden)
        setVisible(widget, 0);
    return natural;
}

}  // namespace

void AfxRealiseForMeasuring(wxWindow* w)
{
    if (w->GetHandle())
        RealiseTree(w->GetHandle());
    w->InvalidateBestSize();
}

int AfxToolkitHeight(wxWindow* w)
{
    int natural = Preferred(w, "gtk_widget_get_preferred_height");
    return natural < 0 ? w->GetBestSize().y : natural;
}

int AfxToolkitOwnHeight(wxWindow* w)
{
    using GetRequest = void (*)(void*, int*, int*);
    using SetRequest = void (*)(void*, int, int);
    static GetRequest get = Toolkit<GetRequest>("gtk_widget_get_size_request");
    static SetRequest set = Toolkit<SetRequest>("gtk_widget_set_size_request");
    void* widget = w->GetHandle();
    if (!get || !set || !widget)
        return AfxToolkitHeight(w);
    int width = -1, height = -1;
    get(widget, &width, &height);
    set(widget, -1, -1);
    int own = AfxToolkitHeight(w);
    set(widget, width, height);
    return own;
}

int AfxToolkitWidth(wxWindow* w)
{
    int natural = Preferred(w, "gtk_widget_get_preferred_width");
    return natural < 0 ? w->GetBestSize().x : natural;
}

int AfxButtonMargins(wxWindow* parent, bool exactFit)
{
    wxButton probe(parent, wxID_ANY, "Mg", wxPoint(-200, -200), wxDefaultSize, exactFit ? wxBU_EXACTFIT : 0);
    probe.Hide();
    // The GUI library asks its buttons for a width of its own; the toolkit's is the one wanted.
    using SizeRequest = void (*)(void*, int, int);
    static SizeRequest request = Toolkit<SizeRequest>("gtk_widget_set_size_request");
    if (request && probe.GetHandle())
        request(probe.GetHandle(), -1, -1);
    return AfxToolkitWidth(&probe) - probe.GetTextExtent("Mg").x;
}

void AfxShowScrollBars(wxWindow* w)
{
    using SetOverlay = void (*)(void*, int);
    static SetOverlay set = Toolkit<SetOverlay>("gtk_scrolled_window_set_overlay_scrolling");
    if (set && w->GetHandle())
        set(w->GetHandle(), 0);
}

bool AfxScrollBarsHidden(wxWindow* w)
{
    using GetOverlay = int (*)(void*);
    static GetOverlay get = Toolkit<GetOverlay>("gtk_scrolled_window_get_overlay_scrolling");
    return get && w->GetHandle() && get(w->GetHandle()) != 0;
}

int AfxLineHeight(const wxWindow* w)
{
    wxCoord one = w->GetTextExtent("Mg").y, two = 0, width = 0;
    w->GetTextExtent("Mg\nMg", &width, &two);
    return std::max(one, two - one);
}

int AfxWidestLine(const wxWindow* w, const wxString& text)
{
    int widest = 0;
    for (const wxString& line : wxSplit(text, '\n', '\0'))
        widest = std::max(widest, w->GetTextExtent(line).x);
    return widest;
}

int AfxWrappedLines(const wxWindow* w, const wxString& text, int width)
{
    int count = 0;
    for (const wxString& line : wxSplit(text, '\n', '\0')) {
        // Each word with the blanks after it: the toolkit breaks a line after its blanks and
        // counts all but one of them in the line's width.
        std::vector<wxString> words;
        wxString word;
        for (wxUniChar c : line) {
            if (c != ' ' && !word.empty() && word.Last() == ' ') {
                words.push_back(word);
                word.clear();
            }
            word += c;
        }
        if (!word.empty())
            words.push_back(word);
        int lines = 1;
        wxString current;
        for (const wxString& next : words) {
            wxString bare = wxString(next).Trim();
            if (!bare.empty() && w->GetTextExtent(bare).x > width)
                return 0;
            // (A single blank at the line's end is not drawn: it takes no room.)
            wxString joined = current + next;
            wxString drawn = joined.EndsWith(" ") ? joined.Left(joined.length() - 1) : joined;
            if (current.empty() || w->GetTextExtent(drawn).x <= width) {
                current = joined;
            } else {
                ++lines;
                current = next;
            }
        }
        count += lines;
    }
    return count;
}

int AfxTitleWidth(wxTopLevelWindow* window)
{
    wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold();
    int width = 0, height = 0;
    window->GetTextExtent(window->GetTitle(), &width, &height, nullptr, nullptr, &bold);
    return width + kTitleMargin;
}

int AfxHeadingWidth(wxListCtrl* list, int column)
{
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(column, item);
    return item.GetText().empty() ? 0 : list->GetTextExtent(item.GetText()).x + kHeadingMargin;
}

// Measured once per kind and font size on a field of its own: the toolkit gives a field its
// style's sizes only once it is on the screen (before, and among fields not yet shown, it answers
// with less), so the field stands for a moment in a window of its own, transparent and off the
// screen.
int AfxFieldFrame(wxWindow* field)
{
    enum Kind { Text, Combo, ReadOnlyCombo, Choice };
    // (The toolkit's combo box is a kind of choice: asked first.)
    Kind kind = dynamic_cast<wxComboBox*>(field) ? (field->HasFlag(wxCB_READONLY) ? ReadOnlyCombo : Combo)
                : dynamic_cast<wxChoice*>(field) ? Choice
                                                 : Text;
    static std::map<std::pair<Kind, int>, int> measured;
    int points = field->GetFont().GetPointSize();
    auto known = measured.find({kind, points});
    if (known != measured.end())
        return known->second;
    wxFrame* window = new wxFrame(nullptr, wxID_ANY, "", wxPoint(-4000, -4000), wxSize(300, 100),
                                  wxFRAME_NO_TASKBAR | wxBORDER_NONE);
    window->SetFont(field->GetFont());
    wxWindow* probe = nullptr;
    if (kind == Text)
        probe = new wxTextCtrl(window, wxID_ANY);
    else if (kind == Choice)
        probe = new wxChoice(window, wxID_ANY);
    else
        probe = new wxComboBox(window, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, nullptr,
                               kind == ReadOnlyCombo ? wxCB_READONLY : 0);
    window->SetTransparent(0);
    window->Show();
    const int text = 100;
    int frame = 0;
    if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(probe))
        frame = t->GetSizeFromTextSize(text).x - text;
    else if (wxComboBox* c = dynamic_cast<wxComboBox*>(probe))
        frame = c->GetSizeFromTextSize(text).x - text;
    else if (wxChoice* c = dynamic_cast<wxChoice*>(probe))
        frame = c->GetSizeFromTextSize(text).x - text;
    window->Hide();
    window->Destroy();
    measured[{kind, points}] = frame;
    return frame;
}
