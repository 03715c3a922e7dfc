// CRect: a RECT with its sizes and corners.
#pragma once

#include "platform/mfc/afxtypes.h"

// Adds sizes, corners and hit testing to RECT without adding fields, so it can be passed wherever
// a RECT pointer is wanted.
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    POINT TopLeft() const { return {left, top}; }
    POINT BottomRight() const { return {right, bottom}; }
    POINT CenterPoint() const { return {(left + right) / 2, (top + bottom) / 2}; }
    bool IsRectEmpty() const { return Width() <= 0 || Height() <= 0; }
    // The right and bottom edges lie outside: {0, 0, 10, 10} holds (9, 9) but not (10, 9).
    bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void OffsetRect(LONG dx, LONG dy) { left += dx; right += dx; top += dy; bottom += dy; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};
