// CDialog: a dialog made from a template of the program's resources (dialogtemplate.h). The
// window and its controls are real toolkit windows, placed by the template's dialog units;
// the controls' ids are their window ids. DoModal runs the toolkit's modal loop (or, in tests,
// the dialog script) and returns the value given to EndDialog.
#pragma once

#include "platform/mfc/dialogtemplate.h"
#include "platform/mfc/wnd.h"

#include <wx/weakref.h>

#include <vector>

class wxWindow;

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
    DECLARE_MESSAGE_MAP()
public:
    CDialog();
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);

    virtual INT_PTR DoModal();
    // A modeless dialog; the window lives until DestroyWindow.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    UINT GetTemplateId() const { return m_nIDTemplate; }
    // The template; a dialog whose id the resources lack fails loudly.
    const DialogTemplate& Template() const;
    bool HasEnded() const { return m_ended; }
    int GetModalResult() const { return m_result; }
    std::string Describe() const override;

    CWnd* m_pParentWnd = nullptr;
    UINT m_nIDHelp = 0;

    // The client size the template's controls take once laid out for the toolkit's sizes
    // (dialoglayout.h), measured on controls made for it under parent and thrown away.
    SIZE MeasureTemplate(wxWindow* parent) const;
    // The client size the controls take now (after the initialisation filled them).
    SIZE LaidOutSize() const { return m_laidOut; }

protected:
    // Makes the template's controls as children of window (which becomes this dialog's) and
    // lays them out.
    void CreateControls(wxWindow* window);
    // Lays the controls out again for what they show now; the client size they take.
    SIZE Rearrange();
    // After every layout of the controls: a dialog that lines controls up by what another shows
    // (lights under the words of a label) places them here.
    virtual void OnControlsArranged() {}
    static SIZE ArrangeControls(const DialogTemplate& t, const std::vector<wxWindow*>& controls,
                                wxWindow* parent);
    // Attaches window, makes the controls, routes their events and runs OnInitDialog.
    void InitWindow(wxWindow* window);

    UINT m_nIDTemplate = 0;
    std::vector<wxWeakRef<wxWindow>> m_controls;
    SIZE m_laidOut{0, 0};
    bool m_ended = false;
    int m_result = 0;
};
