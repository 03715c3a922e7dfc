// CWireDiagramDlg: the modal dialog "Loopback Plug Wiring Diagrams" of the port test, a picture
// of the five loopback plugs and the pins each joins. The user closes it from its title bar.
#pragma once

#include "platform/mfc/dialog.h"

class CWireDiagramDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CWireDiagramDlg(CWnd* parent = nullptr);
    ~CWireDiagramDlg() override = default;

    // The picture (468 x 481, an XPM drawing of our own made from the plugs' connection
    // table), drawn once.
    static const char* const* Drawing();

    struct Plug {
        const char* name;
        const char* connections[3];
    };
    static const Plug kPlugs[5];
};
