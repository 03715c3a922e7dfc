// CPoint: a POINT.
#pragma once

#include "platform/mfc/afxtypes.h"

// Gives POINT constructors and an LPPOINT conversion, adding no data of its own.
class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(LONG px, LONG py) : POINT{px, py} {}
    CPoint(const POINT& p) : POINT(p) {}
    operator LPPOINT() { return this; }
};
