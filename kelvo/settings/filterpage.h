// CFilterPage: the "Mail Filtering" page of the settings sheet: whether "+tovrand" in an
// address lets a mail past the outgoing size limit, and whether outgoing mail may go only to
// addresses that match a list of expressions. The list lives in "tarpofilt.dat" (CAddressList
// reads and writes it); the two switches are Misc settings.
//
// Made with the default constructor the object has no window: it only loads the list, and
// IsAddressListed answers for an address.
#pragma once

#include "kelvo/engine/addresslist.h"

#include <wx/panel.h>
#include <wx/string.h>

#include <string>
#include <vector>

class wxButton;
class wxCommandEvent;
class wxListBox;

class CFilterPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CFilterPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_FILTER_PAGE = 10307,
        ID_RESTRICT = 10308,
        ID_LIST = 10309,
        ID_ADD = 10310,
        ID_DELETE = 10311,
        ID_DELETE_ALL = 10312,
        ID_ALLOW_TOVRAND = 10325,
    };

    // No window: loads the list only.
    CFilterPage();
    CFilterPage(wxWindow* parent, wxWindowID id = ID_FILTER_PAGE,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_FILTER_PAGE,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    bool LoadList() { return m_list.LoadList(); }
    bool SaveList() const { return m_list.SaveList(); }
    static std::string GetListPath() { return CAddressList::GetListPath(); }
    bool IsAddressListed(const std::string& address) const
    {
        return m_list.IsAddressListed(address);
    }

    // The entries as loaded, or as the last save took them from the list box.
    std::vector<std::string>& Entries() { return m_list.Entries(); }
    const std::vector<std::string>& Entries() const { return m_list.Entries(); }

    // Shows the stored switches and the list; always true.
    bool LoadSettings();
    // Writes the list, then the switches. False, after a message and with nothing written,
    // when the list cannot be written.
    bool SaveSettings();
    void EnableListControls(bool on);

private:
    void OnRestrictClicked(wxCommandEvent& event);
    void OnAddExpression(wxCommandEvent& event);
    void OnDeleteExpression(wxCommandEvent& event);
    void OnDeleteAll(wxCommandEvent& event);

    bool m_restrict;
    bool m_allowTovrand;
    CAddressList m_list;

    wxListBox* m_listBox;
    wxButton* m_add;
    wxButton* m_delete;
    wxButton* m_deleteAll;
};
