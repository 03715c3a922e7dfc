/* Registered window messages and their broadcast.
 *
 * RegisterWindowMessageA gives every name (compared without regard to case) one number in the
 * range 0xC000..0xFFFF, the same in every process that shares the platform root: the names
 * live in a table file there.
 *
 * BroadcastSystemMessageA delivers the message to the listeners of this layer: every process
 * that holds a platform::ipc::BroadcastListener has a datagram socket in the broadcast folder
 * (XDG_RUNTIME_DIR/kelvo-broadcast, or "broadcast" in the platform root without a runtime
 * folder), and the broadcast queues one record on each of them. BSF_IGNORECURRENTTASK leaves
 * out the listeners of the calling process. The call does not wait for the listeners: a
 * listener that does not read loses records once its queue is full, and never blocks the
 * sender. Sockets whose owner has gone are removed on the way.
 *
 * Tests see what a process broadcasts through a platform::ipc::BroadcastRecorder
 * (broadcastrecorder.h); listeners are platform::ipc::BroadcastListener (broadcastlistener.h). */
#ifndef PLATFORM_IPC_BROADCAST_H
#define PLATFORM_IPC_BROADCAST_H

#include "platform/common/wintypes.h"

#ifndef PLATFORM_WPARAM_DEFINED
#define PLATFORM_WPARAM_DEFINED
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
#endif

#define BSF_QUERY 0x00000001u
#define BSF_IGNORECURRENTTASK 0x00000002u
#define BSF_FLUSHDISK 0x00000004u
#define BSF_NOHANG 0x00000008u
#define BSF_POSTMESSAGE 0x00000010u
#define BSF_FORCEIFHUNG 0x00000020u
#define BSF_NOTIMEOUTIFNOTHUNG 0x00000040u

#define BSM_ALLCOMPONENTS 0x00000000u
#define BSM_VXDS 0x00000001u
#define BSM_NETDRIVER 0x00000002u
#define BSM_INSTALLABLEDRIVERS 0x00000004u
#define BSM_APPLICATIONS 0x00000008u

#ifdef __cplusplus
extern "C" {
#endif

/* The number of the named message (0xC000..0xFFFF); 0 for an empty name or when the table
 * cannot be read or written, or is full. */
UINT RegisterWindowMessageA(LPCSTR lpString);

/* Delivers msg with wParam and lParam to the listeners when applications are among the
 * recipients (BSM_APPLICATIONS, or BSM_ALLCOMPONENTS; a null lpInfo stands for the latter).
 * Returns 1 when the message went out (also when nobody listens), -1 for the message number 0.
 * Every call is also shown to the recorders of the calling process. */
long BroadcastSystemMessageA(DWORD flags, LPDWORD lpInfo, UINT msg, WPARAM wParam, LPARAM lParam);

#ifdef __cplusplus
}

#include <string>

namespace platform::ipc {

// One broadcast as a listener or a recorder sees it.
struct BroadcastMessage {
    DWORD flags = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    long senderPid = 0;
};

// The folder that holds the listeners' sockets (created on demand).
std::string BroadcastFolder();

// The record that travels to a listener, and its reading: false for anything that is not one.
std::string EncodeBroadcast(const BroadcastMessage& m);
bool DecodeBroadcast(const char* data, size_t length, BroadcastMessage& m);

}  // namespace platform::ipc
#endif

#endif
