#include "platform/mfc/toolkitsize.h"

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/listbox.h>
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

namespace {

using TypeOf = unsigned long (*)();
using IsA = int (*)(void*, unsigned long);

bool IsOfType(void* widget, const char* typeFunction)
{
    static IsA isA = Toolkit<IsA>("g_type_check_instance_is_a");
    TypeOf type = Toolkit<TypeOf>(typeFunction);
    return widget && isA && type && isA(widget, type());
}

}  // namespace

bool AfxGetScrollState(wxWindow* w, AfxScrollState& state)
{
    using GetAdjustment = void* (*)(void*);
    using GetDouble = double (*)(void*);
    using GetWidget = void* (*)(void*);
    using GetFlag = int (*)(void*);
    using Location = void (*)(void*, const void*, int*);
    using StartIter = void (*)(void*, void*);
    using RowCount = int (*)(void*, void*);
    static GetAdjustment vadjustment = Toolkit<GetAdjustment>("gtk_scrolled_window_get_vadjustment");
    static GetDouble upper = Toolkit<GetDouble>("gtk_adjustment_get_upper");
    static GetDouble page = Toolkit<GetDouble>("gtk_adjustment_get_page_size");
    static GetWidget vscrollbar = Toolkit<GetWidget>("gtk_scrolled_window_get_vscrollbar");
    static GetWidget child = Toolkit<GetWidget>("gtk_bin_get_child");
    static GetFlag visible = Toolkit<GetFlag>("gtk_widget_get_visible");
    static GetFlag childVisible = Toolkit<GetFlag>("gtk_widget_get_child_visible");
    static GetWidget buffer = Toolkit<GetWidget>("gtk_text_view_get_buffer");
    static StartIter startIter = Toolkit<StartIter>("gtk_text_buffer_get_start_iter");
    static Location location = Toolkit<Location>("gtk_text_view_get_iter_location");
    static GetWidget model = Toolkit<GetWidget>("gtk_tree_view_get_model");
    static RowCount rows = Toolkit<RowCount>("gtk_tree_model_iter_n_children");
    void* scrolled = w->GetHandle();
    if (!IsOfType(scrolled, "gtk_scrolled_window_get_type") || !vadjustment || !upper || !page ||
        !vscrollbar || !child || !visible || !childVisible)
        return false;
    void* adjustment = vadjustment(scrolled);
    state.shown = static_cast<int>(page(adjustment));
    state.content = static_cast<int>(upper(adjustment));
    void* bar = vscrollbar(scrolled);
    state.barVisible = !AfxScrollBarsHidden(w) && bar && visible(bar) && childVisible(bar);
    state.row = 0;
    void* inner = child(scrolled);
    if (IsOfType(inner, "gtk_text_view_get_type") && buffer && startIter && location) {
        // The first character's row (a wrapped line has several). (Room for the toolkit's text
        // position, whose size is its own.)
        alignas(void*) unsigned char iter[256] = {};
        startIter(buffer(inner), iter);
        int rect[4] = {};  // x, y, width, height
        location(inner, iter, rect);
        state.row = rect[3];
    } else if (IsOfType(inner, "gtk_tree_view_get_type") && model && rows) {
        int count = model(inner) ? rows(model(inner), nullptr) : 0;
        state.row = count > 0 ? state.content / count : 0;
    }
    return true;
}

int AfxListRowHeight(wxWindow* list)
{
    static std::map<int, int> measured;
    int points = list->GetFont().GetPointSize();
    auto known = measured.find(points);
    if (known != measured.end())
        return known->second;
    using GetWidget = void* (*)(void*);
    using New = void* (*)();
    using SetText = void (*)(void*, const char*, const char*, void*);
    using CellHeight = void (*)(void*, void*, int*, int*);
    using StyleGet = void (*)(void*, const char*, int*, void*);
    using Unref = void (*)(void*);
    static GetWidget child = Toolkit<GetWidget>("gtk_bin_get_child");
    static New newText = Toolkit<New>("gtk_cell_renderer_text_new");
    static SetText set = Toolkit<SetText>("g_object_set");
    static CellHeight cellHeight = Toolkit<CellHeight>("gtk_cell_renderer_get_preferred_height");
    static StyleGet styleGet = Toolkit<StyleGet>("gtk_widget_style_get");
    static GetWidget sink = Toolkit<GetWidget>("g_object_ref_sink");
    static Unref unref = Toolkit<Unref>("g_object_unref");
    // A row: a line of text as the list's own cells draw it in its font, and the separation
    // between rows.
    void* tree = child && list->GetHandle() ? child(list->GetHandle()) : nullptr;
    if (!tree || !IsOfType(tree, "gtk_tree_view_get_type") || !newText || !set || !cellHeight ||
        !styleGet || !sink || !unref)
        return 0;
    void* cell = sink(newText());
    set(cell, "text", "Mg", nullptr);
    int minimum = 0, natural = 0, separator = 0;
    cellHeight(cell, tree, &minimum, &natural);
    unref(cell);
    styleGet(tree, "vertical-separator", &separator, nullptr);
    measured[points] = natural + separator;
    return natural + separator;
}

int AfxFrameHeight(wxTopLevelWindow* window)
{
    using GetWindow = void* (*)(void*);
    using FrameExtents = void (*)(void*, int*);
    using Height = int (*)(void*);
    static GetWindow gdkWindow = Toolkit<GetWindow>("gtk_widget_get_window");
    static FrameExtents extents = Toolkit<FrameExtents>("gdk_window_get_frame_extents");
    static Height height = Toolkit<Height>("gdk_window_get_height");
    void* gdk = window->GetHandle() && gdkWindow ? gdkWindow(window->GetHandle()) : nullptr;
    if (gdk && extents && height) {
        int frame[4] = {};  // x, y, width, height
        extents(gdk, frame);
        if (frame[3] > height(gdk))
            return frame[3] - height(gdk);
    }
    // No window manager's frame: the toolkit's own title bar stands for it.
    using New = void* (*)();
    using SetTitle = void (*)(void*, const char*);
    using Object = void* (*)(void*);
    using Widget = void (*)(void*);
    using PreferredHeight = void (*)(void*, int*, int*);
    static New headerBar = Toolkit<New>("gtk_header_bar_new");
    static SetTitle setTitle = Toolkit<SetTitle>("gtk_header_bar_set_title");
    static Object sink = Toolkit<Object>("g_object_ref_sink");
    static Widget unref = Toolkit<Widget>("g_object_unref");
    static Widget show = Toolkit<Widget>("gtk_widget_show");
    static Widget destroy = Toolkit<Widget>("gtk_widget_destroy");
    static PreferredHeight preferred = Toolkit<PreferredHeight>("gtk_widget_get_preferred_height");
    static int measured = -1;
    if (measured < 0 && headerBar && setTitle && sink && unref && show && destroy && preferred) {
        void* bar = sink(headerBar());
        setTitle(bar, "Mg");
        show(bar);
        int minimum = 0, natural = 0;
        preferred(bar, &minimum, &natural);
        destroy(bar);
        unref(bar);
        measured = natural;
    }
    return std::max(measured, 0);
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
