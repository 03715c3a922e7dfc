// CTovrandDlg: the mails the service holds back for their size (the held-mail list of the mail
// robot), and the requests the user makes of them: delete them on the server, retrieve them
// with the next transfer, or only drop them from the local list. Requests are queued as outbox
// mail; nothing is sent at once.
#pragma once

#include "kelvo/core/registrybase.h"
#include "kelvo/engine/mailbot.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/string.h>

#include <memory>

#define ID_TOVRAND_DLG 10162
#define ID_TOVRAND_LIST 10163
#define ID_TOVRAND_SELECT_ALL 10164
#define ID_TOVRAND_UNSELECT_ALL 10165
#define ID_TOVRAND_ACTION 10167
#define ID_TOVRAND_CONFIGURE 10169

class CTovrandDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CTovrandDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum Action { ServerDelete = 0, DropFromList = 1, Retrieve = 2 };
    static constexpr int ColumnCount = 5;

    CTovrandDlg();
    CTovrandDlg(wxWindow* parent, wxWindowID id = ID_TOVRAND_DLG,
                const wxString& caption =
                    _("Tovrand - All requests will be processed after the next e-mail session"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CTovrandDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_TOVRAND_DLG,
                const wxString& caption =
                    _("Tovrand - All requests will be processed after the next e-mail session"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnColumnEndDrag(wxListEvent& event);
    void OnSelectAll(wxCommandEvent& event);
    void OnUnselectAll(wxCommandEvent& event);
    void OnConfigure(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnDestroy(wxWindowDestroyEvent& event);

    void SetAllSelected(bool selected);

    // The sort of a column click: 0 for equal values, else by the direction of the next sort
    // (the first sort of the program's life is descending).
    static int CompareItems(const CTovrandMail& a, const CTovrandMail& b, int column);
    // The direction of the next sort; every sort flips it.
    static bool IsNextSortAscending() { return s_ascending; }
    static void SetNextSortAscending(bool ascending) { s_ascending = ascending; }

    wxListCtrl* GetList() const { return m_list; }
    int GetAction() const { return m_action; }

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

private:
    static int wxCALLBACK SortCallback(wxIntPtr first, wxIntPtr second, wxIntPtr column);

    wxListCtrl* m_list;
    int m_action;
    int m_columns;
    std::unique_ptr<CMailBot> m_mailBot;
    // The stored column widths.
    CRegistryBase m_settings;

    static bool s_ascending;
};
