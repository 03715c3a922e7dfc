// The program tarnser-host:
//   tarnser-host [--adapter ADAPTER]... [--usb [BUS-PORT[.PORT...]]] [--usb-detach] [--pty COMn]...
//       runs the driver host with the adapters given (adapterconfig.h) until SIGINT, SIGTERM or
//       the stop command; prints "ready" on standard output once every adapter is plugged and
//       clients may connect; logs to standard error. --usb attaches the adapters on the machine's
//       own USB bus (every one of the families, or the one at the location) and follows their
//       arrivals and departures; --usb-detach takes them from the system's own driver, which gets
//       them back when the host stops.
//   tarnser-host plug ADAPTER | unplug NAME | replug NAME | list | stop
//       sends the command to the running host and prints its answer.
// Exit status: 0 done, 1 the command failed, 2 bad usage, 3 no host runs (commands) or the host
// could not start.
#pragma once

namespace driverhost {

int HostMain(int argc, char** argv);

}  // namespace driverhost
