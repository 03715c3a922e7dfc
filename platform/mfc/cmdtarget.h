// CCmdTarget: an object with a message map. A message map is a static table of entries keyed
// by message, notification code and control id; each class's table names its base class's
// table, and a message goes to the first entry that matches, searching from the most derived
// class. The toolkit's events become messages (see CWnd), so a table is the event table.
//
//   class CMyDlg : public CDialog {
//       DECLARE_MESSAGE_MAP()
//       void OnBrowse();
//   };
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//       ON_BN_CLICKED(1019, OnBrowse)
//       ON_WM_TIMER()
//   END_MESSAGE_MAP()
#pragma once

#include "platform/mfc/afxtypes.h"
#include "platform/mfc/object.h"

class CCmdTarget;
typedef void (CCmdTarget::*AFX_PMSG)();

// How an entry's handler is called.
enum AfxSig {
    AfxSig_end = 0,
    AfxSig_vv,        // void ()
    AfxSig_vw,        // void (UINT id)                      command ranges
    AfxSig_vt,        // void (UINT_PTR id)                  WM_TIMER
    AfxSig_bwd,       // BOOL (UINT event, DWORD_PTR data)   WM_DEVICECHANGE
    AfxSig_hv,        // HCURSOR ()                          WM_QUERYDRAGICON
    AfxSig_lwl,       // LRESULT (WPARAM, LPARAM)            ON_MESSAGE, registered messages
    AfxSig_vNotify,   // void (NMHDR*, LRESULT*)             ON_NOTIFY
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;         // WM_COMMAND, WM_NOTIFY, another message; 0 with pRegistered
    UINT nCode;            // notification code for WM_COMMAND and WM_NOTIFY
    UINT nID;              // control id range
    UINT nLastID;
    const UINT* pRegistered;  // a registered message, read when the message comes
    AfxSig nSig;
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // Finds the entry for message and calls it; false when no table has one.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP* GetThisMessageMap();

    // The entry that would handle the message, or null (tests and dispatch).
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT code, UINT id) const;
};

#define afx_msg

// A handler kept in the table's one form, and taken back in its own (the entry's signature
// says which).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
template <class F>
AFX_PMSG AfxToPmsg(F CCmdTarget::*f)
{
    return reinterpret_cast<AFX_PMSG>(f);
}
template <class F>
F CCmdTarget::*AfxFromPmsg(AFX_PMSG f)
{
    return reinterpret_cast<F CCmdTarget::*>(f);
}
#pragma GCC diagnostic pop

#define DECLARE_MESSAGE_MAP()                         \
public:                                               \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                           \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }    \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                      \
    {                                                                                    \
        typedef theClass ThisClass;                                                      \
        typedef baseClass TheBaseClass;                                                  \
        (void)static_cast<ThisClass*>(nullptr);                                          \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                \
            {0, 0, 0, 0, nullptr, AfxSig_end, nullptr}};                                 \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap,          \
                                              &_messageEntries[0]};                      \
        return &messageMap;                                                              \
    }

// The handler signatures, and the cast of a handler of this class with its exact signature
// into the table's generic form (a handler of another signature does not compile).
typedef void AfxFn_vv();
typedef void AfxFn_vw(UINT);
typedef void AfxFn_vt(UINT_PTR);
typedef BOOL AfxFn_bwd(UINT, DWORD_PTR);
typedef HCURSOR AfxFn_hv();
typedef LRESULT AfxFn_lwl(WPARAM, LPARAM);
typedef void AfxFn_notify(NMHDR*, LRESULT*);
#define AFX_HANDLER(sig, fn) \
    AfxToPmsg<sig>(static_cast<sig CCmdTarget::*>(static_cast<sig ThisClass::*>(&ThisClass::fn)))

#define ON_COMMAND(id, fn) {WM_COMMAND, 0, (UINT)(id), (UINT)(id), nullptr, AfxSig_vv, AFX_HANDLER(AfxFn_vv, fn)},
#define ON_COMMAND_RANGE(first, last, fn) \
    {WM_COMMAND, 0, (UINT)(first), (UINT)(last), nullptr, AfxSig_vw, AFX_HANDLER(AfxFn_vw, fn)},
#define ON_CONTROL(code, id, fn) {WM_COMMAND, (UINT)(code), (UINT)(id), (UINT)(id), nullptr, AfxSig_vv, AFX_HANDLER(AfxFn_vv, fn)},
#define ON_CONTROL_RANGE(code, first, last, fn) \
    {WM_COMMAND, (UINT)(code), (UINT)(first), (UINT)(last), nullptr, AfxSig_vw, AFX_HANDLER(AfxFn_vw, fn)},
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_UPDATE(id, fn) ON_CONTROL(EN_UPDATE, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(CBN_EDITCHANGE, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(LBN_DBLCLK, id, fn)
#define ON_NOTIFY(code, id, fn) \
    {WM_NOTIFY, (UINT)(code), (UINT)(id), (UINT)(id), nullptr, AfxSig_vNotify, AFX_HANDLER(AfxFn_notify, fn)},
#define ON_MESSAGE(msg, fn) {(UINT)(msg), 0, 0, 0, nullptr, AfxSig_lwl, AFX_HANDLER(AfxFn_lwl, fn)},
#define ON_REGISTERED_MESSAGE(var, fn) {0, 0, 0, 0, &(var), AfxSig_lwl, AFX_HANDLER(AfxFn_lwl, fn)},
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, nullptr, AfxSig_vt, AFX_HANDLER(AfxFn_vt, OnTimer)},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, nullptr, AfxSig_vv, AFX_HANDLER(AfxFn_vv, OnClose)},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, nullptr, AfxSig_vv, AFX_HANDLER(AfxFn_vv, OnDestroy)},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, nullptr, AfxSig_vv, AFX_HANDLER(AfxFn_vv, OnPaint)},
#define ON_WM_QUERYDRAGICON() {WM_QUERYDRAGICON, 0, 0, 0, nullptr, AfxSig_hv, AFX_HANDLER(AfxFn_hv, OnQueryDragIcon)},
#define ON_WM_DEVICECHANGE() \
    {WM_DEVICECHANGE, 0, 0, 0, nullptr, AfxSig_bwd, AFX_HANDLER(AfxFn_bwd, OnDeviceChange)},
