#include "dialprep/timedwait.h"

#include "dialprep/installerclock.h"
#include "platform/mfc/winapp.h"

#include <wx/app.h>
#include <wx/evtloop.h>

CTimedWait::CTimedWait(int seconds, const bool* stop)
{
    CWinApp* app = AfxGetApp();
    if (app)
        app->BeginWaitCursor();
    Wait(seconds, stop);
    if (app)
        app->EndWaitCursor();
}

void CTimedWait::Wait(int seconds, const bool* stop)
{
    const int64_t length = static_cast<int64_t>(seconds) * 1000;
    const int64_t start = InstallerClock::NowMs();
    do {
        // One toolkit event a step (as the window system's one message), and the calls queued
        // for the main thread (events posted to the program's windows), which the toolkit's
        // loop would run when it goes idle: a toolkit that always has something pending must
        // not hold them back.
        if (AfxGetApp()) {
            wxEventLoopBase* loop = wxEventLoopBase::GetActive();
            if (loop && loop->Pending())
                loop->Dispatch();
            if (wxTheApp)
                wxTheApp->ProcessPendingEvents();
        }
        if (stop && *stop)
            return;
        InstallerClock::SleepMs(length / 32);
    } while (InstallerClock::NowMs() - start < length && !(stop && *stop));
}
