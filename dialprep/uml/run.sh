#!/bin/sh
# make check-uml-dial: real dials inside a User-Mode Linux guest (Debian's user-mode-linux),
# since the build machines' kernel has no PPP. Needs root on the host, to make the ordinary
# user the check runs as (in dip and dialout) and because the guest's root is the host's root.
# Runs from any folder: the guest puts the source and build folders back where they were when
# they lie under /tmp (it mounts a /tmp of its own). Usage: run.sh SOURCE_DIR BUILD_DIR
set -eu
src=$(cd "$1" && pwd)
bin=$(cd "$2" && pwd)
user=kelvo-dial-test
if [ "$(id -u)" -ne 0 ]; then echo "check-uml-dial: run as root"; exit 2; fi
command -v linux.uml >/dev/null || { echo "check-uml-dial: user-mode-linux is not installed"; exit 2; }
[ -x /usr/sbin/pppd ] || { echo "check-uml-dial: ppp is not installed"; exit 2; }
getent passwd $user >/dev/null ||
  useradd --system --user-group --no-create-home --shell /usr/sbin/nologin --groups dip,dialout $user
# Written by the guest: its /tmp is its own, the build folder is the host's.
result="$bin/uml-dial-result"
echo 99 > "$result"
# The guest kernel gathers no randomness of its own; it is given some of the host's.
seed="$bin/uml-dial-seed"
head -c 64 /dev/urandom > "$seed"
# UML 6.1 cannot move the floating-point state of processors with AVX-512 or AMX through
# ptrace; on such a host it runs with the legacy state (legacyfp.cpp) and the guest's C library
# keeps off AVX.
launch=
fp=xsave
if grep -qw -e avx512f -e amx_tile /proc/cpuinfo; then
  launch="$bin/dialprep/uml/kelvo-uml-legacy-fp"
  fp=legacy
fi
start=$(date +%s)
timeout 900 $launch linux.uml mem=768M root=/dev/root rootfstype=hostfs rootflags=/ rw \
  init="$src/dialprep/uml/guest.sh" con0=fd:0,fd:1 con=null \
  KELVO_UML_SOURCE="$src" KELVO_UML_BUILD="$bin" KELVO_UML_RESULT="$result" KELVO_UML_USER=$user \
  KELVO_UML_SEED="$seed" KELVO_UML_FP=$fp ${KELVO_UML_FILTER:+KELVO_UML_FILTER=$KELVO_UML_FILTER} \
  </dev/null | sed -n '/^Run .* as init process/,$p'
rc=$(cat "$result")
rm -f "$result" "$seed"
echo "check-uml-dial: exit $rc after $(( $(date +%s) - start )) s"
exit "$rc"
