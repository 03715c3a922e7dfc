#include "dialprep/timedwait.h"

#include "dialprep/installerclock.h"
#include "platform/mfc/winapp.h"

#include <wx/app.h>

CTimedWait::CTimedWait(int seconds)
{
    CWinApp* app = AfxGetApp();
    if (app)
        app->BeginWaitCursor();
    Wait(seconds);
    if (app)
        app->EndWaitCursor();
}

void CTimedWait::Wait(int seconds)
{
    const int64_t length = static_cast<int64_t>(seconds) * 1000;
    const int64_t start = InstallerClock::NowMs();
    do {
        if (CWinApp* app = AfxGetApp()) {
            app->PumpMessage();
            // Events posted to the program's windows and calls queued for the main thread,
            // which the class library's pump leaves for its main loop.
            if (wxTheApp)
                wxTheApp->ProcessPendingEvents();
        }
        InstallerClock::SleepMs(length / 32);
    } while (InstallerClock::NowMs() - start < length);
}
