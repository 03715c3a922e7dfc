// The XPM images compiled into the program, by the relative names the windows use
// ("Icons/qtk32x32.xpm", "Icons/Icon32x32/start32x32.xpm", ...). A name that no image has gives
// a null bitmap or icon.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/string.h>

wxBitmap KelvoBitmapResource(const wxString& name);
wxIcon KelvoIconResource(const wxString& name);
// The XPM data of an image, or null.
const char* const* KelvoXpmResource(const wxString& name);
