// CImageList: images of one size for trees and lists, made from the program's XPM icons.
// The list stays the caller's: it must outlive the controls that show it.
#pragma once

#include "platform/mfc/afxtypes.h"
#include "platform/mfc/object.h"

#include <memory>

class wxImageList;

#define ILC_MASK 0x0001
#define ILC_COLOR 0x0000
#define ILC_COLOR8 0x0008
#define ILC_COLOR24 0x0018
#define ILC_COLOR32 0x0020

class CImageList : public CObject {
public:
    CImageList();
    ~CImageList() override;
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    // Adds icon resource id (scaled to the list's size); the index, -1 when it has no such
    // icon.
    int AddIcon(UINT iconId);
    int GetImageCount() const;
    void DeleteImageList();
    wxImageList* Get() const { return m_list.get(); }

private:
    std::unique_ptr<wxImageList> m_list;
    int m_cx = 0;
    int m_cy = 0;
};
