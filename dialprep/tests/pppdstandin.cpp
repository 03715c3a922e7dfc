/*
 * Writes a shell script that passes for pppd, and a peer file whose connect line names the chat
 * script in the source tree; the script finds that peer through KELVO_TEST_PEERS, which a dialling
 * process inherits.
 */
#include "pppdstandin.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace {

// The sleep runs in the background because a shell runs a trap only after a foreground command
// ends, whereas a signal breaks off wait at once.
const char kStandIn[] = R"SH(#!/bin/sh
dir="$(dirname "$0")"
printf '%s\n' "$@" > "$dir/args"
peer="$2"; dev="$3"; rate="$4"
stty -F "$dev" "$rate" raw -echo || exit 7
connect="$(sed -n 's/^connect "\(.*\)"$/\1/p' "$KELVO_TEST_PEERS/$peer")"
if ! /bin/sh -c "$connect" 2>&1 <"$dev" >"$dev"; then
  echo "Connect script failed"
  exit 8
fi
echo "Serial connection established."
echo "Connect: ppp0 <--> $dev"
echo "local  IP address 10.64.64.64"
trap 'echo "Terminating on signal 15"; exit 5' TERM
while :; do sleep 1 >/dev/null 2>&1 & wait $!; done
)SH";

}  // namespace

void InstallPppdStandIn(const std::string& bin, const std::string& peers)
{
    kelvo::test::WriteFile(bin + "/pppd", kStandIn);
    ASSERT_EQ(0, chmod((bin + "/pppd").c_str(), 0700));

    const std::string source = kelvo::test::SourceDir() + "/platform/dialup/peers/";
    std::string peer = kelvo::test::ReadFile(source + "kelvo-modem");
    const std::string installed = "/etc/ppp/kelvo-modem.chat";
    size_t at = peer.find("connect \"");
    ASSERT_NE(std::string::npos, at);
    // Searching on from the connect line leaves any earlier mention of the path alone.
    at = peer.find(installed, at);
    ASSERT_NE(std::string::npos, at);
    peer.replace(at, installed.size(), source + "kelvo-modem.chat");
    struct stat st;
    if (stat(peers.c_str(), &st) != 0) {
        ASSERT_EQ(0, mkdir(peers.c_str(), 0700));
    }
    kelvo::test::WriteFile(peers + "/kelvo-modem", peer);
    setenv("KELVO_TEST_PEERS", peers.c_str(), 1);
}
