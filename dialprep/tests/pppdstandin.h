// pppd as far as a dial needs it, for tests that dial an installer's entry: the stand-in takes
// "call PEER DEVICE RATE ...", notes its arguments in "args" beside itself, runs the peer's
// connect line (our chat script) with the device as its input and output, then says what
// pppd says of a link that came up and stays until SIGTERM.
#pragma once

#include <string>

// Writes the stand-in as bin/pppd and the peer we ship (its chat script taken from the source
// tree) into peers, and points KELVO_TEST_PEERS at peers. Fails the test when it cannot.
void InstallPppdStandIn(const std::string& bin, const std::string& peers);
