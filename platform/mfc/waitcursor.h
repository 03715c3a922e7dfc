// CWaitCursor: the application's wait cursor for as long as the object lives.
#pragma once

#include "platform/mfc/winapp.h"

class CWaitCursor {
public:
    CWaitCursor()
    {
        if (CWinApp* app = AfxGetApp())
            app->BeginWaitCursor();
    }
    ~CWaitCursor()
    {
        if (CWinApp* app = AfxGetApp())
            app->EndWaitCursor();
    }
    void Restore()
    {
        if (CWinApp* app = AfxGetApp())
            app->RestoreWaitCursor();
    }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};
