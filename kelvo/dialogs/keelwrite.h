// CKeelwrite: "Post a Blog Entry". The user writes an entry for the personal blog at the
// Keelwrite service (title, location, author, an optional position and picture, the text); OK
// turns it into the tagged posting text and queues it through the mail robot (CMailBot::
// PostBlog) for the next transfer. Everything but the text and the picture is remembered in
// the Keelwrite settings. While the setting InfoDlg is on the dialog opens the BlogInfo notice
// first.
//
// The posting, one line feed after each line:
//   [s]
//   [c1]p:<latitude>:<longitude>        only with the position
//   [d]<YYYY-MM-DD HH:MM>Z              UTC
//   [t]<title>
//   [l][<latitude>:<longitude>, ]<location>
//   [a]<author>
//   [b]
//   <text as entered>, then "\n###\n\n"
// A position text is "<degrees> <minutes>'<N|S|E|W>", degrees and minutes as typed.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/string.h>

#include <cstdint>

class wxChoice;
class wxCommandEvent;
class wxFileDirPickerEvent;
class wxFilePickerCtrl;
class wxInitDialogEvent;
class wxStaticText;
class wxTextCtrl;

class CKeelwrite : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CKeelwrite);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_KEELWRITE = 10280,
        ID_BODY = 10281,
        ID_TITLE = 10282,
        ID_LOCATION = 10283,
        ID_AUTHOR = 10284,
        ID_BYPASS = 10286,
        ID_LAT_DEGREES = 10287,
        ID_LAT_MINUTES = 10288,
        ID_LAT_HEMISPHERE = 10289,
        ID_LON_DEGREES = 10290,
        ID_LON_MINUTES = 10291,
        ID_LON_HEMISPHERE = 10292,
        ID_INCLUDE_POSITION = 10293,
        ID_PICTURE = 10294,
    };

    // What one posting is made of.
    struct Post {
        wxString title;
        wxString location;
        wxString author;
        wxString latitude;   // position texts (FormatPosition)
        wxString longitude;
        bool includePosition = false;
        wxString body;
    };

    CKeelwrite();
    CKeelwrite(wxWindow* parent, wxWindowID id = ID_KEELWRITE,
               const wxString& caption = "Post a Blog Entry",
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
               long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CKeelwrite() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_KEELWRITE,
                const wxString& caption = "Post a Blog Entry",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // The post's title, not the window's caption.
    wxString GetTitle() const override { return m_title; }

    void EnablePositionControls(bool enable);

    // "<degrees> <minutes>'<letter>"; letters holds the two hemisphere letters ("NS", "EW"),
    // hemisphere picks one (0 or 1).
    static wxString FormatPosition(const wxString& degrees, const wxString& minutes,
                                   int hemisphere, const char* letters);
    // Reads a stored position text back: apostrophes count as blanks, then up to three words
    // (degrees, minutes, hemisphere); a missing word stays empty. Words of any length.
    static void ParsePosition(const wxString& text, wxString& degrees, wxString& minutes,
                              wxString& hemisphere);
    // The posting text at a time in seconds since 1970.
    static wxString BuildPosting(const Post& post, int64_t seconds);
    // A one-line field's text with every carriage return and line feed as a blank: a line
    // break there would add tagged lines to the posting.
    static wxString OneLine(const wxString& text);

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnPictureChanged(wxFileDirPickerEvent& event);
    void OnIncludePosition(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    wxTextCtrl* m_latDegreesCtrl;
    wxTextCtrl* m_latMinutesCtrl;
    wxChoice* m_latHemisphereCtrl;
    wxTextCtrl* m_lonDegreesCtrl;
    wxTextCtrl* m_lonMinutesCtrl;
    wxChoice* m_lonHemisphereCtrl;
    wxFilePickerCtrl* m_picturePicker;
    wxStaticText* m_sizeLabel;
    wxTextCtrl* m_bodyCtrl;
    wxString m_title;
    wxString m_location;
    wxString m_author;
    wxString m_latDegrees;
    wxString m_latMinutes;
    int m_latHemisphere;
    int m_lonHemisphere;
    wxString m_lonMinutes;
    wxString m_lonDegrees;
    bool m_includePosition;
    wxString m_body;
    bool m_bypass;
};
