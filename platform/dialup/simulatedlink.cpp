/*
 * Plays a dial from a phone-book entry without any hardware. Run steps through the states, asks
 * ExpectationError about each one and reports it; after the last it holds the link until a hang-up
 * or the entry's timed drop.
 */
#include "platform/dialup/simulatedlink.h"

#include <chrono>
#include <thread>

namespace platform::dialup {

namespace {

// The states a dial passes through, in order.
const RASCONNSTATE kDialStates[] = {
    RASCS_OpenPort,      RASCS_PortOpened,   RASCS_ConnectDevice, RASCS_DeviceConnected,
    RASCS_AllDevicesConnected, RASCS_Authenticate, RASCS_Authenticated, RASCS_Connected,
};

// The error the entry's expectations give at this state; 0 when they are met.
DWORD ExpectationError(const PhonebookEntry& e, const DialRequest& r, RASCONNSTATE state)
{
    if (state == RASCS_ConnectDevice && e.expectPhone) {
        // A number in the request wins over the entry's own.
        const std::string& dialled = r.phoneNumber.empty() ? e.phoneNumber : r.phoneNumber;
        if (dialled != e.expectedPhone)
            return ERROR_NO_ANSWER;
    }
    if (state == RASCS_Authenticate && ((e.expectUser && r.user != e.expectedUser) ||
                                        (e.expectPassword && r.password != e.expectedPassword)))
        return ERROR_AUTHENTICATION_FAILURE;
    return 0;
}

}  // namespace

void SimulatedLink::Run(Connection& c)
{
    const PhonebookEntry& e = c.Entry();
    bool up = true;
    for (RASCONNSTATE state : kDialStates) {
        // The pause comes before the report, so a hang-up during it ends the dial with no further
        // state reported.
        if (c.WaitForHangUp(e.stepDelayMs))
            break;
        DWORD error = ExpectationError(e, c.Request(), state);
        // An unmet expectation takes precedence over the configured failure.
        if (error == 0 && e.fails && e.failAtState == static_cast<DWORD>(state))
            error = e.failError != 0 ? e.failError : static_cast<DWORD>(ERROR_UNKNOWN);
        c.Report(state, error);
        if (error != 0) {
            up = false;
            break;
        }
    }
    if (up && !c.HangUpRequested()) {
        if (e.dropAfterMs != 0) {
            if (!c.WaitForHangUp(e.dropAfterMs))
                c.Report(RASCS_Disconnected, ERROR_REMOTE_DISCONNECTION);
        } else {
            c.WaitForHangUp(-1);
        }
    }
    // This delay also applies to a dial hung up half-way, and Run returns after it.
    if (c.HangUpRequested() && e.hangUpDelayMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(e.hangUpDelayMs));
}

}  // namespace platform::dialup
