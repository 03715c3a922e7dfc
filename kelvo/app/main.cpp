// kelvo: the background mail program.
#include "kelvo/app/kelvoapp.h"
#include "kelvo/app/stclient.h"
#include "platform/common/usage.h"

#include <wx/app.h>

#include <cstdio>
#include <cstdlib>

wxAppConsole* wxCreateApp();

int main(int argc, char** argv)
{
    // The usage, before anything runs or is asked: no running instance hears of it.
    if (platform::AsksForUsage(argc, argv))
        return platform::ShowUsage(stClient::Usage().c_str());
    // A second start only hands its word to the running instance: no toolkit, no display.
    int status = 0;
    if (stClient::HandOverBeforeToolkit(argc, argv, status))
        return status;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland)) {
        if (argc > 1)
            std::fprintf(stderr, "kelvo: no running kelvo took the command word \"%s\", and a "
                                 "new one cannot start without a display (DISPLAY or "
                                 "WAYLAND_DISPLAY).\n", argv[1]);
        else
            std::fprintf(stderr, "kelvo: cannot start without a display (DISPLAY or "
                                 "WAYLAND_DISPLAY).\n");
        return stClient::NotTaken;
    }
    wxApp::SetInitializerFunction(wxCreateApp);
    int result = wxEntry(argc, argv);
    return KelvoApp::HandedOverStatus() >= 0 ? KelvoApp::HandedOverStatus() : result;
}
