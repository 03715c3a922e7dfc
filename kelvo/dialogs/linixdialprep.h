// CLinixDialPrep: a small dialog for choosing a dial-up provider (the file names under the
// dial-up scripts folder, "spool/ppp/scripts" in the program folder, subfolders and hidden
// files included) and a serial port (those present). Nothing in the program opens it: it is
// made by its class name. After OK both choices are in the object.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class wxChoice;
class wxCommandEvent;
class wxInitDialogEvent;

class CLinixDialPrep : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CLinixDialPrep);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_PROVIDER = 10298, ID_SERIAL_PORT = 10299 };

    CLinixDialPrep();
    CLinixDialPrep(wxWindow* parent, wxWindowID id = wxID_ANY,
                   const wxString& caption = "Dial-up Set-up",
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CLinixDialPrep() override;

    bool Create(wxWindow* parent, wxWindowID id = wxID_ANY,
                const wxString& caption = "Dial-up Set-up",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();

    const wxString& GetProvider() const { return m_provider; }
    const wxString& GetSerialPort() const { return m_serialPort; }

    // The dial-up scripts folder of the program folder.
    static wxString ScriptsFolder();

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnOK(wxCommandEvent& event);

    wxChoice* m_providerChoice;
    wxChoice* m_serialPortChoice;
    wxString m_provider;
    wxString m_serialPort;
};
