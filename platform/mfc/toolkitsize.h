// The toolkit's own sizes of a widget, asked of the widget itself. The GUI library's best sizes
// of text fields are figures of its own making (and change once the field is on the screen);
// the toolkit's preferred height is the one it draws the field at.
#pragma once

class wxListCtrl;
class wxString;
class wxTopLevelWindow;
class wxWindow;

// Gives the widget a window of its own without showing it, so that the toolkit sizes it for its
// style; forgets the best size the GUI library kept.
void AfxRealiseForMeasuring(wxWindow* w);

// The toolkit's natural height of the widget (the GUI library's best height where it cannot
// be asked).
int AfxToolkitHeight(wxWindow* w);

// The toolkit's own natural height of the widget, the size the program gave it set aside (a
// progress bar's bar, which the toolkit draws at the bottom of a taller rectangle).
int AfxToolkitOwnHeight(wxWindow* w);

// The toolkit's natural width of the widget (the GUI library's best width where it cannot be
// asked). A widget given a size of its own answers with that size where it is larger.
int AfxToolkitWidth(wxWindow* w);

// The room a text field, combo box or choice takes around its text: its frame, padding and a
// drop-down's button, as the toolkit draws them on the screen.
int AfxFieldFrame(wxWindow* field);

// The room a push button takes beside its text: its padding and frame as the toolkit draws them
// (none but the frame for an exact-fit button). Measured on a button made for it under parent.
int AfxButtonMargins(wxWindow* parent, bool exactFit);

// A scrolled widget (a multi-line text field) shows its scroll bars beside the text, as the
// system does, instead of the toolkit's overlay bars that appear only under the mouse pointer.
void AfxShowScrollBars(wxWindow* w);

// True when the widget's scroll bars are the toolkit's overlay bars, unseen until the mouse
// pointer moves over the widget.
bool AfxScrollBarsHidden(wxWindow* w);

// What a scrolled widget (a multi-line text field, a list box) shows: the height of its visible
// area, the height of all its rows, the height of one row (0 when it has none) and whether its
// vertical scroll bar is on the screen (not an overlay bar unseen until the mouse pointer comes).
// False when the widget does not scroll.
struct AfxScrollState {
    int shown = 0;
    int content = 0;
    int row = 0;
    bool barVisible = false;
};
bool AfxGetScrollState(wxWindow* w, AfxScrollState& state);

// The height of a row of a list box, as the toolkit draws its rows in the list's font (0 where
// it cannot be asked).
int AfxListRowHeight(wxWindow* list);

// The height the window manager's frame (or, without one, the toolkit's own title bar) adds
// above and below the window.
int AfxFrameHeight(wxTopLevelWindow* window);

// Text as the toolkit sets it in a window's font: the distance between lines, the widest of the
// text's lines, and the number of lines it takes wrapped at width (at blanks, as the toolkit's
// labels wrap; 0 when a word alone is wider).
int AfxLineHeight(const wxWindow* w);
int AfxWidestLine(const wxWindow* w, const wxString& text);
int AfxWrappedLines(const wxWindow* w, const wxString& text, int width);

// The width a window needs to show its title whole beside its frame's buttons.
int AfxTitleWidth(wxTopLevelWindow* window);

// The width a report column needs to show its heading whole.
int AfxHeadingWidth(wxListCtrl* list, int column);
