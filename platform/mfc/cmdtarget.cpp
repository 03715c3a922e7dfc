/*
 * Turns a message into a handler call in two steps. FindMessageEntry walks the message maps from
 * the object's own class towards the base, and OnWndMsg unpacks the arguments and calls the
 * entry's handler in the form that nSig names. The map defined here has no base and no real
 * entries, so it ends the chain.
 */
#include "platform/mfc/cmdtarget.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // The search stops on AfxSig_end and not on a count, so every table needs this last entry.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, AfxSig_end, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const
{
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
            // A registered message's number is read through the pointer at each lookup, so the
            // variable may be set after the static table is built.
            UINT entryMessage = e->pRegistered ? *e->pRegistered : e->nMessage;
            // A number still 0 is skipped, so an unset registered message matches nothing.
            if (entryMessage != message || entryMessage == 0)
                continue;
            // Other messages match on the number alone. The id range includes both ends: 100 to
            // 105 accepts 105.
            if (message == WM_COMMAND || message == WM_NOTIFY) {
                if (e->nCode != code || id < e->nID || id > e->nLastID)
                    continue;
            }
            return e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    UINT code = 0, id = 0;
    if (message == WM_COMMAND) {
        // Menus and accelerators (no control) are plain commands.
        code = lParam ? HIWORD(wParam) : 0;
        // With a control in lParam, wParam 0x000103FB gives code 1 and id 1019.
        id = LOWORD(wParam);
    } else if (message == WM_NOTIFY) {
        const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lParam);
        code = hdr->code;
        id = static_cast<UINT>(hdr->idFrom);
    }
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, code, id);
    if (!e)
        return FALSE;
    // Handlers that return nothing leave the result at 0.
    LRESULT r = 0;
    // Each cast must restore the exact type the macro stored, because a call through another
    // member function type is undefined.
    switch (e->nSig) {
    case AfxSig_vv:
        (this->*e->pfn)();
        break;
    case AfxSig_vw:
        (this->*AfxFromPmsg<AfxFn_vw>(e->pfn))(id);
        break;
    case AfxSig_vt:
        (this->*AfxFromPmsg<AfxFn_vt>(e->pfn))(wParam);
        break;
    case AfxSig_bwd:
        r = (this->*AfxFromPmsg<AfxFn_bwd>(e->pfn))(
            static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam));
        break;
    case AfxSig_hv:
        r = reinterpret_cast<LRESULT>(
            (this->*AfxFromPmsg<AfxFn_hv>(e->pfn))());
        break;
    case AfxSig_lwl:
        r = (this->*AfxFromPmsg<AfxFn_lwl>(e->pfn))(wParam,
                                                                                     lParam);
        break;
    // A notify handler writes its own result through the pointer to r.
    case AfxSig_vNotify:
        (this->*AfxFromPmsg<AfxFn_notify>(e->pfn))(
            reinterpret_cast<NMHDR*>(lParam), &r);
        break;
    case AfxSig_end:
        return FALSE;
    }
    if (result)
        *result = r;
    return TRUE;
}
