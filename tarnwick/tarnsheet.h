// CTarnSheet: the program's only main window, a modal property sheet with the General, Version
// and Advanced pages. It owns its pages, carries the program icon, names itself after the
// adapter family (the registry value "Family"), and offers the switches of the WOW64
// file-system redirection.
#pragma once

#include "platform/mfc/propertysheet.h"

class CGeneralPage;
class CInfoPage;
class CAdvancedPage;

// The family name (at most 63 characters), empty until the sheet reads it.
extern char g_szFamily[64];

class CTarnSheet : public CPropertySheet {
    DECLARE_DYNAMIC(CTarnSheet)
    DECLARE_MESSAGE_MAP()
public:
    CTarnSheet();
    ~CTarnSheet() override;

    BOOL OnInitDialog() override;

    BOOL IsWow64();
    BOOL DisableFsRedirection();
    BOOL RevertFsRedirection();

    afx_msg void OnDestroy();
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();

    // Where a minimised sheet draws its icon in a client area of width x height.
    static POINT IconPosition(int width, int height, int iconWidth, int iconHeight);

    CGeneralPage* GeneralPage() const { return m_pGeneralPage; }

    void* m_pOldRedirection = nullptr;
    HICON m_hIcon = nullptr;

private:
    void DeletePages();
    CGeneralPage* m_pGeneralPage = nullptr;
    CInfoPage* m_pInfoPage = nullptr;
    CAdvancedPage* m_pAdvancedPage = nullptr;
};
