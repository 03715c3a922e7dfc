// The ids of the command events that the program's threads and objects post to one another.
// Every one is a wxEVT_MENU command event, queued (never sent) so that its handler runs on the
// main thread: its integer travels in the event's extra long value, its text in the event's
// string, an object in the event's client data (a heap object that the handler frees).
#pragma once

namespace kelvo_event {

// To the main window.
constexpr int LogText = 30101;           // object: the new log text (wxString*)
constexpr int SendProgress = 60101;      // integer: 0..100
constexpr int ReceiveProgress = 60102;   // integer: 0..100
constexpr int TransferEnded = 70101;     // integer: TransferSucceeded or TransferFailed
constexpr int TransferSucceeded = 70102;
constexpr int TransferFailed = 70106;    // also a cancelled transfer
constexpr int LinkThread = 90101;        // integer: LinkThreadEnded, or LinkThreadRun + text
constexpr int LinkThreadEnded = 90102;
constexpr int LinkThreadRun = 90103;
constexpr int StartTransfer = 10033;     // the Start tool
constexpr int ClearLog = 10022;
constexpr int DialerLinkUp = 1000201;
constexpr int DialerLinkDown = 1000202;
constexpr int NetworkStatus = 1000204;
constexpr int CommandServer = 1000205;
constexpr int CommandClient = 1000206;

// To the application.
constexpr int ShowWindow = 10101;
constexpr int HideWindow = 10102;
constexpr int ConfirmExit = 10103;
constexpr int Kill = 10104;
constexpr int RunOnMainThread = 1000101;  // text: the command to open

// To the notification-area icon.
constexpr int FilesWaiting = 10004;
constexpr int NothingWaiting = 10005;

// The automatic-transfer timer's id (a timer event, not a posted one).
constexpr int AutoTransferTimer = 40101;

}  // namespace kelvo_event
