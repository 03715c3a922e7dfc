/*
 * Repaints a window inside a short event loop, copies its rectangle of the root window through a
 * separate X connection, and converts the pixels to a wxImage saved as PNG. The window has to
 * paint before XGetImage runs, because the copy is of the screen, not of the window's own content.
 */
#include "testkit/harness/screenshot.h"

#include "testkit/harness/guitest.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace kelvo::test {

void SaveScreenshot(wxWindow* window, const std::string& name)
{
    {
        // A test's steps may run outside any event loop: one of its own lets the window paint.
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        window->Refresh();
        PumpUntil([] { return false; }, 300);
    }
    wxRect r = window->GetScreenRect();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XImage* shot = XGetImage(display, DefaultRootWindow(display), r.x, r.y, r.width, r.height,
                             AllPlanes, ZPixmap);
    if (!shot) {
        // FAIL() returns from this function, so the connection has to be closed first.
        XCloseDisplay(display);
        FAIL() << "no picture of " << name;
    }
    wxImage image(r.width, r.height);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            unsigned long p = XGetPixel(shot, x, y);
            // The shifts fit masks of 0xff0000, 0xff00 and 0xff: pixel 0x336699 becomes red 0x33,
            // green 0x66 and blue 0x99.
            image.SetRGB(x, y, (p & shot->red_mask) >> 16, (p & shot->green_mask) >> 8,
                         p & shot->blue_mask);
        }
    XDestroyImage(shot);
    XCloseDisplay(display);
    const char* bin = std::getenv("KELVO_BINARY_DIR");
    std::string folder = std::string(bin && *bin ? bin : ".") + "/artifacts";
    if (!wxDirExists(folder))
        wxMkdir(folder);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    std::string path = folder + "/" + name + ".png";
    EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG)) << path;
}

}  // namespace kelvo::test
