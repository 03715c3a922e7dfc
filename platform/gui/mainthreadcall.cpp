#include "platform/gui/mainthreadcall.h"

#include <wx/app.h>
#include <wx/thread.h>

namespace platform::gui {

bool IsMainThread()
{
    return wxThread::IsMain();
}

bool QueueOnMainThread(std::function<void()> job)
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return false;
    // Queued as a pending event of the application object; safe from any thread, and it wakes
    // the event loop up.
    app->CallAfter(std::move(job));
    return true;
}

}  // namespace platform::gui
