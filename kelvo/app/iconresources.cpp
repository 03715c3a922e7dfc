/*
 * Looks up images compiled into the program by their relative names, so that no icon file has to
 * be found at run time. The bitmap and icon functions share one table search and turn a miss into
 * a null object instead of an error.
 */
#include "kelvo/app/iconresources.h"

#include "kelvo/Icons/Icon32x32/break32x32.xpm"
#include "kelvo/Icons/Icon32x32/keelwrite32x32.xpm"
#include "kelvo/Icons/Icon32x32/lumo32x32.xpm"
#include "kelvo/Icons/Icon32x32/mail32x32.xpm"
#include "kelvo/Icons/Icon32x32/spool32x32.xpm"
#include "kelvo/Icons/Icon32x32/start32x32.xpm"
#include "kelvo/Icons/Icon32x32/stop32x32.xpm"
#include "kelvo/Icons/Icon32x32/tovrand32x32.xpm"
#include "kelvo/Icons/qtk16x16.xpm"
#include "kelvo/Icons/qtk32x32.xpm"

namespace {

struct Image {
    const char* name;
    const char* const* xpm;
};

// A new image needs both its include above and a row here. Names are compared exactly, including
// case and folder: "start32x32.xpm" alone finds nothing.
const Image kImages[] = {
    {"Icons/qtk32x32.xpm", qtk32x32_xpm},
    {"Icons/qtk16x16.xpm", qtk16x16_xpm},
    {"Icons/Icon32x32/start32x32.xpm", start32x32_xpm},
    {"Icons/Icon32x32/stop32x32.xpm", stop32x32_xpm},
    {"Icons/Icon32x32/break32x32.xpm", break32x32_xpm},
    {"Icons/Icon32x32/mail32x32.xpm", mail32x32_xpm},
    {"Icons/Icon32x32/lumo32x32.xpm", lumo32x32_xpm},
    {"Icons/Icon32x32/keelwrite32x32.xpm", keelwrite32x32_xpm},
    {"Icons/Icon32x32/spool32x32.xpm", spool32x32_xpm},
    {"Icons/Icon32x32/tovrand32x32.xpm", tovrand32x32_xpm},
};

}  // namespace

// The result points into the compiled-in data, which lasts as long as the program; callers must
// not free it.
const char* const* KelvoXpmResource(const wxString& name)
{
    for (const Image& image : kImages)
        if (name == image.name)
            return image.xpm;
    return nullptr;
}

wxBitmap KelvoBitmapResource(const wxString& name)
{
    const char* const* xpm = KelvoXpmResource(name);
    return xpm ? wxBitmap(xpm) : wxNullBitmap;
}

wxIcon KelvoIconResource(const wxString& name)
{
    const char* const* xpm = KelvoXpmResource(name);
    return xpm ? wxIcon(xpm) : wxNullIcon;
}
