// CGPSPage: the "GPS" page. It shows the GPS input (off, a serial port and speed, or a TCP host
// and port), its repeating to one or two further COM ports and to a network port, and two
// logging switches. The input offers the serial ports present; the repeaters offer the port
// names above the highest present port. The settings sheet builds it and takes it out of its
// book at once; it writes nothing, so the stored GPS settings stay as they are.
#pragma once

#include <wx/panel.h>
#include <wx/string.h>

class wxChoice;
class wxCommandEvent;

class CGPSPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CGPSPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_GPS_PAGE = 10051,
        ID_SERIAL_INPUT = 10061,
        ID_HOST_LABEL = 10076,
        ID_PORT_LABEL = 10077,
        ID_BAUD = 10078,
        ID_ENABLE_GPS = 10092,
        ID_REPEATER_A_LABEL = 10093,
        ID_INPUT_PORT = 10094,
        ID_REPEATER_B_LABEL = 10095,
        ID_NET_PORT_LABEL = 10096,
        ID_REPEAT_B = 10097,
        ID_REPEAT_A = 10098,
        ID_REPEATER_A_PORT = 10099,
        ID_HOST = 10100,
        ID_REPEATER_B_PORT = 10101,
        ID_REPEAT_NET = 10102,
        ID_NET_PORT = 10103,
        ID_LOGGING = 10104,
        ID_NMEA_DUMP = 10105,
        ID_TCP_INPUT = 10111,
        ID_BAUD_LABEL = 10113,
    };

    CGPSPage();
    CGPSPage(wxWindow* parent, wxWindowID id = ID_GPS_PAGE, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_GPS_PAGE,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // Fills the page from the stored settings and the ports present; always true.
    bool LoadSettings();
    // The input choice gets the ports present, the repeaters the 20 names above the highest of
    // them in turns; each shows its stored port, or its first entry when that is not offered.
    void FillPortLists();
    // The enable rules, then shows the members.
    void UpdateControls();
    // Shows the members.
    bool TransferDataToWindow() override;

    // A repeater may not repeat to the input's port, and the two repeaters may not share one:
    // the later of two equal ports is cleared (exact comparison). A choice whose port was
    // cleared shows no entry.
    static void ClearDuplicatePorts(const wxString& input, wxString& repeaterA,
                                    wxString& repeaterB);

private:
    void OnOptionChanged(wxCommandEvent& event);
    void OnPortChanged(wxCommandEvent& event);

    wxChoice* m_inputChoice;
    wxChoice* m_repeaterAChoice;
    wxChoice* m_repeaterBChoice;
    wxString m_baud;
    wxString m_repeaterBPort;
    wxString m_repeaterAPort;
    wxString m_inputPort;
    bool m_gps;
    bool m_repeatA;
    bool m_repeatB;
    bool m_repeatNet;
    bool m_nmeaDump;
    int m_netPort;
    bool m_logging;
    bool m_tcpInput;
    wxString m_hostAndPort;
    bool m_serialInput;
};
