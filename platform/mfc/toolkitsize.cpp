#include "platform/mfc/toolkitsize.h"

#include <wx/button.h>
#include <wx/window.h>

#include <dlfcn.h>

namespace {

// The toolkit's functions, found in the process (the GUI library has loaded the toolkit).
template <class F>
F Toolkit(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Realises a widget and every widget inside it (a drop-down's text field sizes the drop-down).
void RealiseTree(void* widget, void* = nullptr)
{
    using Realize = void (*)(void*);
    using TypeOf = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using ForAll = void (*)(void*, void (*)(void*, void*), void*);
    static Realize realize = Toolkit<Realize>("gtk_widget_realize");
    static TypeOf containerType = Toolkit<TypeOf>("gtk_container_get_type");
    static IsA isA = Toolkit<IsA>("g_type_check_instance_is_a");
    static ForAll forAll = Toolkit<ForAll>("gtk_container_forall");
    if (!realize)
        return;
    realize(widget);
    if (containerType && isA && forAll && isA(widget, containerType()))
        forAll(widget, RealiseTree, nullptr);
}

}  // namespace

void AfxRealiseForMeasuring(wxWindow* w)
{
    if (w->GetHandle())
        RealiseTree(w->GetHandle());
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

int AfxToolkitWidth(wxWindow* w)
{
    using PreferredWidth = void (*)(void*, int*, int*);
    static PreferredWidth preferred = Toolkit<PreferredWidth>("gtk_widget_get_preferred_width");
    if (!preferred || !w->GetHandle())
        return w->GetBestSize().x;
    int minimum = 0, natural = 0;
    preferred(w->GetHandle(), &minimum, &natural);
    return natural;
}

int AfxButtonMargins(wxWindow* parent, bool exactFit)
{
    wxButton probe(parent, wxID_ANY, "Mg", wxPoint(-200, -200), wxDefaultSize, exactFit ? wxBU_EXACTFIT : 0);
    probe.Hide();
    return AfxToolkitWidth(&probe) - probe.GetTextExtent("Mg").x;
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
