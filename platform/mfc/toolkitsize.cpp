#include "platform/mfc/toolkitsize.h"

#include <wx/window.h>

#include <dlfcn.h>

namespace {

// The toolkit's functions, found in the process (the GUI library has loaded the toolkit).
template <class F>
F Toolkit(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void AfxRealiseForMeasuring(wxWindow* w)
{
    using Realize = void (*)(void*);
    static Realize realize = Toolkit<Realize>("gtk_widget_realize");
    if (realize && w->GetHandle())
        realize(w->GetHandle());
    w->InvalidateBestSize();
}

int AfxToolkitHeight(wxWindow* w)
{
    using PreferredHeight = void (*)(void*, int*, int*);
    static PreferredHeight preferred = Toolkit<PreferredHeight>("gtk_widget_get_preferred_height");
    if (!preferred || !w->GetHandle())
        return w->GetBestSize().y;
    int minimum = 0, natural = 0;
    preferred(w->GetHandle(), &minimum, &natural);
    return natural;
}

void AfxShowScrollBars(wxWindow* w)
{
    using SetOverlay = void (*)(void*, int);
    static SetOverlay set = Toolkit<SetOverlay>("gtk_scrolled_window_set_overlay_scrolling");
    if (set && w->GetHandle())
        set(w->GetHandle(), 0);
}

bool AfxScrollBarsHidden(wxWindow* w)
{
    using GetOverlay = int (*)(void*);
    static GetOverlay get = Toolkit<GetOverlay>("gtk_scrolled_window_get_overlay_scrolling");
    return get && w->GetHandle() && get(w->GetHandle()) != 0;
}
