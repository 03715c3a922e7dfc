// CFont: a font for a window (the toolkit's font).
#pragma once

#include "platform/mfc/afxtypes.h"
#include "platform/mfc/object.h"

#include <memory>

class wxFont;

#define FW_NORMAL 400
#define FW_BOLD 700

class CFont : public CObject {
public:
    CFont();
    ~CFont() override;
    // Point size in tenths of a point, as the programs give it; the face stands for a
    // sans-serif face of the desktop when it has no such font.
    BOOL CreatePointFont(int tenthsOfPoint, const char* faceName);
    BOOL CreateFont(int height, int weight, bool italic, const char* faceName);
    void DeleteObject();
    wxFont* Get() const { return m_font.get(); }

private:
    std::unique_ptr<wxFont> m_font;
};
