/*
 * Measures the controls of a wxWidgets window and returns one line of text for each place where
 * something is cut, squeezed, misplaced or overlapping; an empty list means no finding. Examine
 * checks the window's title and size, then ExamineContainer goes down through the visible
 * children. Each child is measured alone by ExamineControl, against the field beside it by
 * ExamineBeside, and against its siblings by Overlaps. They all append to the same list, and the
 * name they pass along grows by the page title inside a book. Texts given to ExpectText count only
 * for an Examine that comes after.
 */
#include "layoutcheck/layoutexaminer.h"

#include "platform/mfc/toolkitsize.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <sstream>

namespace {

// A text field's frame and margins above and below its line.
const int kFieldFrame = 8;
// The screen every window fits on, with its frame.
const int kScreenWidth = 1024, kScreenHeight = 768;
// The widest gap between a field and the button that belongs to it ("..." or a spin button).
const int kFieldButtonGap = 12;

std::string Utf8(const wxString& s)
{
    return s.utf8_string();
}

std::string Kind(wxWindow* w)
{
    return Utf8(w->GetClassInfo()->GetClassName());
}

// "control 1343 (wxTextCtrl)", or for a control without an id of its own its text.
std::string NameOf(wxWindow* w)
{
    std::ostringstream s;
    int id = w->GetId();
    // wxWidgets gives negative ids to controls created without one, and wxID_STATIC is shared by
    // many labels, so neither would tell a reader which control is meant.
    if (id >= 0 && id != wxID_STATIC)
        s << "control " << id;
    else
        s << "control without id";
    s << " (" << Kind(w);
    wxString label = w->GetLabel();
    if (!label.empty() && !dynamic_cast<wxTextCtrl*>(w) && !dynamic_cast<wxComboBox*>(w))
        s << " \"" << Utf8(label.Left(40)) << "\"";
    s << ")";
    return s.str();
}

std::string RectText(const wxRect& r)
{
    std::ostringstream s;
    s << r.x << "," << r.y << " " << r.width << "x" << r.height;
    return s.str();
}

bool Contains(const wxRect& outer, const wxRect& inner)
{
    // GetRight and GetBottom are the last pixels inside a rectangle, so a rectangle contains
    // another of the same place and size.
    return inner.x >= outer.x && inner.y >= outer.y && inner.GetRight() <= outer.GetRight() &&
           inner.GetBottom() <= outer.GetBottom();
}

std::vector<wxString> Lines(const wxString& text)
{
    std::vector<wxString> lines;
    wxString line;
    for (wxUniChar c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // The last line is added even when empty: the result has at least one line, and "a\n" counts
    // as two.
    lines.push_back(line);
    return lines;
}

bool IsContainer(wxWindow* w)
{
    // A panel without children is measured as a plain control. Books are not covered here, because
    // ExamineContainer handles their pages itself.
    return (dynamic_cast<wxPanel*>(w) || dynamic_cast<wxStaticBox*>(w)) && !w->GetChildren().empty();
}

// Controls the toolkit gives a height of its own, which a shorter rectangle squeezes.
bool HasOwnHeight(wxWindow* w)
{
    // A multi-line field can scroll, so it has no height it must keep.
    if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(w))
        return !t->IsMultiLine();
    return dynamic_cast<wxButton*>(w) || dynamic_cast<wxToggleButton*>(w) ||
           dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w) ||
           dynamic_cast<wxChoice*>(w) || dynamic_cast<wxComboBox*>(w) || dynamic_cast<wxSpinButton*>(w);
}

}  // namespace

void LayoutExaminer::ExpectText(int controlId, const std::string& text)
{
    // One id may be given several texts; the widest of them counts. They are used for combo boxes,
    // choices and single-line text fields other than password fields.
    m_expected.emplace_back(controlId, text);
}

std::vector<std::string> LayoutExaminer::Examine(wxWindow* top, const std::string& name)
{
    std::vector<std::string> out;
    if (wxTopLevelWindow* t = dynamic_cast<wxTopLevelWindow*>(top)) {
        wxString title = t->GetTitle();
        if (!title.empty()) {
            int need = AfxTitleWidth(t);
            int width = top->GetSize().x;
            if (width < need)
                out.push_back(name + ": the window is " + std::to_string(width) +
                              " px wide, its title \"" + Utf8(title) + "\" needs " +
                              std::to_string(need));
        }
    }
    if (wxTopLevelWindow* t = dynamic_cast<wxTopLevelWindow*>(top)) {
        wxSize size = t->GetSize();
        int frame = AfxFrameHeight(t);
        // The frame's height is added to the window's own: with a frame of 30 px, a window 738 px
        // high just fits and one of 739 px is reported.
        if (size.x > kScreenWidth || size.y + frame > kScreenHeight)
            out.push_back(name + ": the window is " + std::to_string(size.x) + " x " + std::to_string(size.y) +
                          " px and its frame " + std::to_string(frame) + " px high: it does not fit a " +
                          std::to_string(kScreenWidth) + " x " + std::to_string(kScreenHeight) + " screen");
    }
    ExamineContainer(top, name, out);
    return out;
}

void LayoutExaminer::ExamineContainer(wxWindow* container, const std::string& name,
                                       std::vector<std::string>& out)
{
    // Child rectangles are relative to their parent, so each container's children are measured
    // against its own client area, whatever the nesting depth.
    wxSize client = container->GetClientSize();
    std::vector<wxWindow*> shown;
    for (wxWindow* child : container->GetChildren()) {
        // A frame places its own menu, tool and status bars around its client area; a tool bar
        // too narrow for its tools hides the last ones behind an arrow.
        if (wxToolBar* tools = dynamic_cast<wxToolBar*>(child); tools && tools->IsShown()) {
            int need = AfxToolkitWidth(tools);
            if (tools->GetSize().x < need)
                out.push_back(name + ": " + NameOf(tools) + " is " + std::to_string(tools->GetSize().x) +
                              " px wide, its tools need " + std::to_string(need));
        }
        // Hidden children take no part, so controls that share one place and are shown in turn do
        // not count as overlapping. A tool bar has had its width checked above and is left out of
        // the rest.
        if (!child->IsShown() || child->IsTopLevel() || dynamic_cast<wxStatusBar*>(child) ||
            dynamic_cast<wxToolBar*>(child) || dynamic_cast<wxMenuBar*>(child))
            continue;
        shown.push_back(child);
    }
    for (wxWindow* child : shown) {
        wxRect r = child->GetRect();
        // Valid pixels run from 0 to client - 1. In a client area 100 px wide, a control at 90 may
        // be 10 px wide (its last pixel is 99), while 11 px is reported.
        if (r.x < 0 || r.y < 0 || r.GetRight() >= client.x || r.GetBottom() >= client.y)
            out.push_back(name + ": " + NameOf(child) + " at " + RectText(r) +
                          " lies outside the client area " + std::to_string(client.x) + "x" +
                          std::to_string(client.y));
        ExamineControl(child, name, out);
        ExamineBeside(child, shown, name, out);
        if (wxBookCtrlBase* book = dynamic_cast<wxBookCtrlBase*>(child)) {
            for (size_t i = 0; i < book->GetPageCount(); ++i) {
                wxWindow* page = book->GetPage(i);
                // Pages that are not shown are skipped; to have them examined, the caller must
                // select each one and call Examine again.
                if (page->IsShown())
                    ExamineContainer(page, name + " / page \"" + Utf8(book->GetPageText(i)) + "\"", out);
            }
            // The page shown stands clear of the book's tree or tab strip.
            std::vector<wxWindow*> inBook;
            for (wxWindow* part : book->GetChildren())
                if (part->IsShown() && !part->IsTopLevel())
                    inBook.push_back(part);
            Overlaps(inBook, name, out);
        } else if (IsContainer(child)) {
            ExamineContainer(child, name, out);
        }
    }
    Overlaps(shown, name, out);
}

// Compares each pair once. The windows must share one parent, because their rectangles are in its
// coordinates. Separator lines may cross anything, and a group box may hold a control wholly
// inside it, but one that lies partly over its border is reported.
void LayoutExaminer::Overlaps(const std::vector<wxWindow*>& shown, const std::string& name,
                              std::vector<std::string>& out)
{
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            wxWindow* a = shown[i];
            wxWindow* b = shown[j];
            if (dynamic_cast<wxStaticLine*>(a) || dynamic_cast<wxStaticLine*>(b))
                continue;
            wxRect ra = a->GetRect(), rb = b->GetRect();
            if (!ra.Intersects(rb))
                continue;
            // Intersect changes the rectangle it is called on, so it works on a copy and ra stays
            // whole for the tests and the message below.
            wxRect common = ra;
            common.Intersect(rb);
            if (common.width <= 0 || common.height <= 0)
                continue;
            // A group box holds the controls drawn inside it.
            if (dynamic_cast<wxStaticBox*>(a) && Contains(ra, rb))
                continue;
            // The same test with the roles swapped, since the group box may come before or after
            // its controls in the list.
            if (dynamic_cast<wxStaticBox*>(b) && Contains(rb, ra))
                continue;
            out.push_back(name + ": " + NameOf(a) + " at " + RectText(ra) + " and " + NameOf(b) +
                          " at " + RectText(rb) + " overlap");
        }
}

// The checks for height, gauges and scrolling come first, then one branch for each kind of
// control, which returns when done. The order of the branches matters where one wxWidgets class
// derives from another.
void LayoutExaminer::ExamineControl(wxWindow* w, const std::string& name, std::vector<std::string>& out)
{
    wxRect r = w->GetRect();
    std::string who = name + ": " + NameOf(w);
    // A control without any area gets this one finding; further measurements would just repeat it.
    if (r.width <= 0 || r.height <= 0) {
        out.push_back(who + " has no room (" + RectText(r) + ")");
        return;
    }
    if (HasOwnHeight(w)) {
        wxSize best = w->GetBestSize();
        // A text field may pass below the toolkit's height. With a character height of 17 and a
        // toolkit height of 34, the limit becomes min(34, 17 + 8) = 25 px.
        int height = AfxToolkitHeight(w);
        // A text field is drawn well in less: room for a line of its text and the frame.
        if (dynamic_cast<wxTextCtrl*>(w))
            height = std::min(height, w->GetCharHeight() + kFieldFrame);
        if (r.height < height)
            out.push_back(who + " is " + std::to_string(r.height) + " px high, the toolkit's needs " +
                          std::to_string(height));
        // A spin button has no text to measure later, so its width is checked here against its
        // best size.
        if (dynamic_cast<wxSpinButton*>(w) && r.width < best.x)
            out.push_back(who + " is " + std::to_string(r.width) + " px wide, the toolkit's needs " +
                          std::to_string(best.x));
    }
    if (wxGauge* gauge = dynamic_cast<wxGauge*>(w)) {
        // The toolkit draws its bar at its own height, at the bottom of a taller rectangle.
        int own = AfxToolkitOwnHeight(gauge);
        // One pixel of extra height is let through: with an own height of 6, the heights 6 and 7
        // pass, 8 is too tall and 5 too low.
        if (r.height > own + 1)
            out.push_back(who + " is " + std::to_string(r.height) + " px high: the toolkit draws its bar " +
                          std::to_string(own) + " px high at the bottom, below the middle");
        else if (r.height < own)
            out.push_back(who + " is " + std::to_string(r.height) + " px high, the toolkit's needs " +
                          std::to_string(own));
        return;
    }
    // A list or text that scrolls shows whole rows, or its scroll bar.
    AfxScrollState scroll;
    // The order of the tests matters: scroll is read only after AfxGetScrollState succeeds, and
    // row > 0 guards the division. With rows of 20 px, 110 px shown and 200 px of content, the
    // remainder of 10 means a cut row; a remainder of 1 px is let through.
    if ((dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxListBox*>(w)) && AfxGetScrollState(w, scroll) &&
        scroll.row > 0 && scroll.content > scroll.shown && scroll.shown % scroll.row > 1 && !scroll.barVisible)
        out.push_back(who + ": its last row is cut (" + std::to_string(scroll.shown) + " px show " +
                      std::to_string(scroll.shown / scroll.row) + " rows of " + std::to_string(scroll.row) +
                      " px and part of one), and it has more rows but no scroll bar to show them");
    std::vector<wxString> expected;
    // Matches by id alone, so controls that share an id are all measured with the same expected
    // texts.
    for (const auto& e : m_expected)
        if (e.first == w->GetId())
            expected.push_back(wxString::FromUTF8(e.second));

    auto tooNarrow = [&](const wxString& text, int need) {
        if (r.width < need)
            out.push_back(who + " is " + std::to_string(r.width) + " px wide, \"" + Utf8(text) +
                          "\" needs " + std::to_string(need));
    };

    if (wxStaticText* label = dynamic_cast<wxStaticText*>(w)) {
        wxString text = label->GetLabelText();
        if (text.empty())
            return;
        int lineHeight = AfxLineHeight(w);
        // A label with room for two lines or more is treated as wrapping, a lower one as showing
        // its lines unwrapped.
        if (r.height >= 2 * lineHeight) {
            int lines = AfxWrappedLines(w, text, r.width);
            // A count of 0 is taken to mean that the text cannot be wrapped into this width, so
            // the widest line is reported instead. Otherwise the height decides: 3 lines of 20 px
            // do not fit 50 px.
            if (lines == 0)
                tooNarrow(text, AfxWidestLine(w, text));
            else if (lines * lineHeight > r.height)
                out.push_back(who + " is " + std::to_string(r.height) + " px high, its text takes " +
                              std::to_string(lines) + " lines of " + std::to_string(lineHeight) + " px");
        } else {
            tooNarrow(text, AfxWidestLine(w, text));
            // A quarter of a line may be missing before it counts: with lines of 20 px, a one-line
            // label passes at 15 px and is reported at 14.
            if (int(Lines(text).size()) * lineHeight > r.height + lineHeight / 4)
                out.push_back(who + " is " + std::to_string(r.height) + " px high, its text needs " +
                              std::to_string(int(Lines(text).size()) * lineHeight));
        }
        return;
    }
    if (dynamic_cast<wxButton*>(w) || dynamic_cast<wxToggleButton*>(w)) {
        // The "&" that marks a shortcut key is not drawn, so it must not add to the width.
        wxString text = wxControl::RemoveMnemonics(w->GetLabel());
        if (text.empty())
            return;
        // The button's own padding and frame around its text.
        tooNarrow(text, AfxWidestLine(w, text) + AfxButtonMargins(w->GetParent(), false));
        return;
    }
    if (dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w)) {
        wxString text = wxControl::RemoveMnemonics(w->GetLabel());
        if (!text.empty()) {
            // wxWidgets caches the best size; dropping it makes the next call measure the present
            // label. For these controls the best size includes the box or circle beside the text.
            w->InvalidateBestSize();
            tooNarrow(text, w->GetBestSize().x);
        }
        return;
    }
    // Drop-downs and text fields: wide enough for their widest text.
    auto widest = [&](wxWindow* field, const std::vector<wxString>& texts, auto sizeFor) {
        wxString worst;
        int need = 0;
        for (const wxString& t : texts) {
            if (t.empty())
                continue;
            // sizeFor turns the width of the text into that of the whole control, with its frame
            // and any arrow. Only the text that needs most is reported, so a field with many long
            // texts gives one finding, and one with nothing but empty texts gives none.
            int n = sizeFor(field->GetTextExtent(t).x);
            if (n > need) {
                need = n;
                worst = t;
            }
        }
        if (need)
            tooNarrow(worst, need);
    };
    // Tested before wxChoice, because on some platforms wxComboBox derives from it and would end
    // in that branch, without its current value being measured.
    if (wxComboBox* combo = dynamic_cast<wxComboBox*>(w)) {
        std::vector<wxString> texts = expected;
        for (unsigned i = 0; i < combo->GetCount(); ++i)
            texts.push_back(combo->GetString(i));
        // The value may have been typed in and need not be among the list's strings.
        texts.push_back(combo->GetValue());
        widest(combo, texts, [&](int x) { return combo->GetSizeFromTextSize(x).x; });
        return;
    }
    if (wxChoice* choice = dynamic_cast<wxChoice*>(w)) {
        std::vector<wxString> texts = expected;
        for (unsigned i = 0; i < choice->GetCount(); ++i)
            texts.push_back(choice->GetString(i));
        widest(choice, texts, [&](int x) { return choice->GetSizeFromTextSize(x).x; });
        return;
    }
    if (wxTextCtrl* field = dynamic_cast<wxTextCtrl*>(w)) {
        if (field->IsMultiLine()) {
            int widest = AfxWidestLine(field, field->GetValue());
            // A text to read wraps at its width; lines that run past the right edge of one the
            // user types in need a scroll bar the user can see.
            if (field->HasFlag(wxTE_DONTWRAP) && !field->IsEditable() && widest > r.width)
                out.push_back(who + ": its lines are up to " + std::to_string(widest) + " px wide, wider than its " +
                              std::to_string(r.width) + " px, and do not wrap");
            else if (field->HasFlag(wxTE_DONTWRAP) && AfxScrollBarsHidden(field) && widest > r.width)
                out.push_back(who + ": its lines run past the right edge, and its scroll bar shows "
                              "only under the mouse pointer");
            return;
        }
        // The field draws a mark for each character, so the width of its text says nothing, and a
        // finding would quote the password.
        if (field->HasFlag(wxTE_PASSWORD))
            return;
        std::vector<wxString> texts = expected;
        texts.push_back(field->GetValue());
        widest(field, texts, [&](int x) { return field->GetSizeFromTextSize(x).x; });
        return;
    }
    if (wxListCtrl* list = dynamic_cast<wxListCtrl*>(w)) {
        // Only the report view has columns with headings.
        if (!list->InReportView())
            return;
        // A heading that begins within what the list shows ends within it too (the columns
        // beyond its right edge are scrolled to).
        int shows = list->GetClientSize().x, left = 0;
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            // A heading takes no more than its column, hence the smaller of the two widths. With
            // columns of 100 px in a list showing 150, the second starts at 100: a heading of 40
            // px ends at 140 and passes, one of 60 px ends at 160 and is reported.
            int end = left + std::min(list->GetColumnWidth(c), AfxHeadingWidth(list, c));
            if (left < shows && end > shows) {
                wxListItem column;
                // GetColumn fills in just the parts the mask asks for; without it the heading's
                // text would stay empty.
                column.SetMask(wxLIST_MASK_TEXT);
                list->GetColumn(c, column);
                out.push_back(who + ": the heading \"" + Utf8(column.GetText()) + "\" runs from " +
                              std::to_string(left) + " to " + std::to_string(end) + " px, the list shows " +
                              std::to_string(shows));
            }
            left += list->GetColumnWidth(c);
        }
        // Covers the columns past the right edge too, and catches a heading cut by its own column,
        // which the loop above does not count.
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            int need = AfxHeadingWidth(list, c);
            int width = list->GetColumnWidth(c);
            if (width < need) {
                wxListItem column;
                column.SetMask(wxLIST_MASK_TEXT);
                list->GetColumn(c, column);
                out.push_back(who + ": column \"" + Utf8(column.GetText()) + "\" is " +
                              std::to_string(width) + " px wide, its heading needs " + std::to_string(need));
            }
        }
    }
}

// Finds the nearest field that lies wholly to the left and shares at least one pixel row with the
// button, then checks the gap. A button without such a field is not reported, and one that covers
// its field is left to Overlaps.
void LayoutExaminer::ExamineBeside(wxWindow* w, const std::vector<wxWindow*>& siblings, const std::string& name,
                                   std::vector<std::string>& out)
{
    // A "..." button or a spin button belongs to the field to its left in its row.
    bool belongs = dynamic_cast<wxSpinButton*>(w) ||
                   (dynamic_cast<wxButton*>(w) && wxControl::RemoveMnemonics(w->GetLabel()) == "...");
    if (!belongs)
        return;
    wxRect r = w->GetRect();
    wxWindow* field = nullptr;
    for (wxWindow* s : siblings) {
        wxTextCtrl* text = dynamic_cast<wxTextCtrl*>(s);
        bool isField = (text && !text->IsMultiLine()) || dynamic_cast<wxComboBox*>(s) || dynamic_cast<wxChoice*>(s);
        wxRect f = s->GetRect();
        if (!isField || f.GetRight() >= r.x || f.y > r.GetBottom() || r.y > f.GetBottom())
            continue;
        // The field whose right edge is furthest right is the nearest, whatever the order of the
        // siblings.
        if (!field || f.GetRight() > field->GetRect().GetRight())
            field = s;
    }
    if (!field)
        return;
    // GetRight is the field's last pixel, hence the - 1. A field at 10 with a width of 100 ends at
    // 109, so a button at 122 leaves 12 px and passes, while one at 123 is reported.
    int gap = r.x - field->GetRect().GetRight() - 1;
    if (gap > kFieldButtonGap)
        out.push_back(name + ": " + NameOf(w) + " stands " + std::to_string(gap) + " px right of " + NameOf(field) +
                      ", the field it belongs to");
}

