// Helpers for the GUI tests (tests/*_guitest.cpp). The GUI test main starts the GUI library
// without showing a window, logs to standard error, turns library assertions into test
// failures and installs the message-box script (platform/gui/messageboxscript.h), the prompt
// script (platform/gui/promptscript.h) and the modal-dialog script (dialogscript.h), checked at
// the end of every test. It runs no event loop of its own: a test whose worker threads wait
// for the main thread pumps events with PumpUntil.
#pragma once

#include <functional>

namespace kelvo::test {

// Processes the main thread's events (window events, queued calls, idle handling) until pred()
// holds. False when it still does not hold after timeoutMs (long by default: it only bounds a
// failing test), Scaled as the waits of testenv.h are.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 30000);

// Processes what is waiting now, without blocking.
void PumpPending();

// Runs body on a new thread while this (the main) thread pumps events, so the body may call
// through to the main thread. Returns when the body has finished. A body still running after
// timeoutMs ends the whole run with a message: a thread stuck waiting for the main thread can be
// neither joined nor left behind.
void RunWhilePumping(const std::function<void()>& body, int timeoutMs = 10000);

}  // namespace kelvo::test
