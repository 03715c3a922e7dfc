// CFileTransferEditDlg: the modal dialog in which the user enters or changes one file-transfer
// job: its name (which makes the job's own address "<user>+<name>@<domain>"), the direction,
// the folder and file mask, the remote address and subject of outgoing files, whether files
// leave as soon as they appear, and an archive folder. The job list fills it through the
// setters and public members, shows it, and reads them back after OK. It writes nothing.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxCommandEvent;
class wxInitDialogEvent;
class wxStaticText;
class wxTextCtrl;

class CFileTransferEditDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CFileTransferEditDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_FOLDER = 10267,
        ID_BROWSE_FOLDER = 10268,
        ID_DIRECTION = 10269,
        ID_ACCOUNT_NAME = 10270,
        ID_USER_LABEL = 10271,
        ID_IMMEDIATE = 10272,
        ID_SUBJECT = 10273,
        ID_REMOTE_EMAIL = 10274,
        ID_DOMAIN_LABEL = 10275,
        ID_MASK = 10279,
        ID_ARCHIVE = 10300,
        ID_ARCHIVE_FOLDER = 10301,
        ID_BROWSE_ARCHIVE = 10302,
    };

    CFileTransferEditDlg();
    CFileTransferEditDlg(wxWindow* parent, wxWindowID id = 10266,
                         const wxString& caption = "File Transfer Edit",
                         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                         long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CFileTransferEditDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = 10266, const wxString& caption = "File Transfer Edit",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxString GetFolder() const { return m_folder; }
    void SetFolder(const wxString& value) { m_folder = value; }
    wxString GetAccountName() const { return m_accountName; }
    void SetAccountName(const wxString& value) { m_accountName = value; }
    wxString GetRemoteEmail() const { return m_remoteEmail; }
    void SetRemoteEmail(const wxString& value) { m_remoteEmail = value; }
    wxString GetSubject() const { return m_subject; }
    void SetSubject(const wxString& value) { m_subject = value; }
    wxString GetMask() const { return m_mask; }
    void SetMask(const wxString& value) { m_mask = value; }
    wxString GetArchivePath() const { return m_archivePath; }
    void SetArchivePath(const wxString& value) { m_archivePath = value; }

    // Enables the fields the direction and the archive box allow.
    void UpdateControls();

    bool m_immediate;
    int m_direction;  // 0: to the client, 1: to the server
    bool m_archive;

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnDirectionChanged(wxCommandEvent& event);
    void OnBrowseFolder(wxCommandEvent& event);
    void OnBrowseArchiveFolder(wxCommandEvent& event);
    void OnArchiveClicked(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    void ChooseFolder(wxString& member);

    wxString m_folder;
    wxString m_accountName;
    wxString m_remoteEmail;
    wxString m_subject;
    wxString m_mask;
    wxString m_archivePath;

    wxStaticText* m_userLabel;
    wxChoice* m_directionChoice;
    wxCheckBox* m_immediateBox;
    wxStaticText* m_domainLabel;
    wxTextCtrl* m_maskText;
    wxTextCtrl* m_remoteEmailText;
    wxTextCtrl* m_subjectText;
    wxCheckBox* m_archiveBox;
    wxTextCtrl* m_archiveText;
    wxButton* m_archiveButton;
};
