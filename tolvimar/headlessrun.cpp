/*
 * Runs the updates from one thread, which starts the workers and then alternates between waiting
 * up to a second for a signal and looking at the progress. It leaves that loop when all results
 * are in or through AbortAndWait, which also returns only with all results set, so both ways share
 * the joins and the output below. The workers must be started after the signals are blocked and
 * before the old mask is restored.
 */
#include "tolvimar/headlessrun.h"

#include <csignal>
#include <ctime>
#include <ostream>

#include <pthread.h>
#include <signal.h>

CHeadlessRun::CHeadlessRun(const std::vector<CFlashDevice*>& devices, const std::string& hexPath,
                           bool bootCode)
    : m_devices(devices), m_hexPath(hexPath), m_bootCode(bootCode)
{
}

bool CHeadlessRun::Run(std::ostream& out, std::ostream& err)
{
    // The signals wait for this thread: blocked here before the workers start (they inherit the
    // mask), taken with sigtimedwait as the once-a-second tick.
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &old);

    err << "Handshaking" << std::endl;
    // The return value is not needed: a device whose worker did not start already has a result and
    // counts as finished.
    for (CFlashDevice* d : m_devices)
        StartDeviceUpdate(d, m_hexPath, m_bootCode);

    bool completed = true;
    // Matches the line just written, so an unchanged first snapshot is not printed again.
    std::string shown = "Handshaking";
    int shownLowest = 0;
    for (;;) {
        timespec second{1, 0};
        int sig = sigtimedwait(&stop, nullptr, &second);
        if (sig == SIGINT || sig == SIGTERM) {
            err << "Cancelling: every update stops at its next step" << std::endl;
            AbortAndWait(m_devices);
            completed = false;
            break;
        }
        ProgressSnapshot snap = TakeProgressSnapshot(m_devices);
        if (snap.allFinished)
            break;
        if (snap.text != shown || snap.lowest != shownLowest) {
            err << snap.text << " " << snap.lowest << "%" << std::endl;
            shown = snap.text;
            shownLowest = snap.lowest;
        }
    }
    // A result is stored shortly before its thread ends, so the threads are still joined here.
    for (CFlashDevice* d : m_devices)
        d->Join();
    if (completed)
        err << "Programming Complete" << std::endl;
    for (CFlashDevice* d : m_devices)
        out << DeviceResultLine(d) << "\n";
    out << ResultSummary(m_devices) << std::endl;
    // A second signal during the cancel is spent here, not on the ending program.
    timespec none{0, 0};
    while (sigtimedwait(&stop, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return completed;
}
