#!/bin/sh
# Runs as init (root) inside the User-Mode Linux guest that run.sh boots, with the host's root
# as the guest's root (hostfs): every file written outside the guest's own mounts (/tmp, /run,
# /dev, /etc/ppp below) is the host's, so nothing is written outside them. Sets up PPP and the
# far end of the call, runs the check as the ordinary user KELVO_UML_USER, leaves the check's
# exit status in KELVO_UML_RESULT (a file of the host) and powers the guest off. The check runs
# on a display of its own (xvfb-run), where it starts the kelvo program.
#   far end: network namespace "far" with an answering pppd (10.64.0.1, started by phone-sim
#            for each call, asking for PAP) and gateway-sim listening on 0.0.0.0:2323 there;
#            the check talks to it at 10.65.0.1, an address of the far end that only a default
#            route leads to.
#   here:    the boat's network (the dummy interface "boat", 192.168.77.2/24) holds the default
#            route (via 192.168.77.1) before every dial.
#   control: the check, an ordinary user, writes commands to the pipe $work/control; each one
#            done adds a line to $work/done:
#              gateway ARG...  (re)starts gateway-sim with these options besides its accounts
#              cut             ends the far pppd (the provider hangs up)
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
src="$KELVO_UML_SOURCE"
bin="$KELVO_UML_BUILD"
result="$KELVO_UML_RESULT"
finish() { echo "$1" > "$result"; sync; poweroff -f; }

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs run /run
# A /tmp of its own; the source and build folders come back if they lie below the host's.
mkdir -p /run/host-tmp && mount --bind /tmp /run/host-tmp
mount -t tmpfs -o mode=1777 tmp /tmp
for d in "$src" "$bin"; do
  case "$d" in
    /tmp/*) mkdir -p "$d" && mount --bind "/run/host-tmp/${d#/tmp/}" "$d" || finish 94 ;;
  esac
done
mkdir -p /run/lock && chmod 1777 /run/lock
mkdir -p /dev/pts && mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
ln -sf /dev/pts/ptmx /dev/ptmx

# The guest kernel gathers no randomness of its own (getrandom() would wait for ever): some of
# the host's is credited to it (RNDADDENTROPY).
perl -e 'open(my $s, "<", $ARGV[0]) or exit 1; read($s, my $b, 64) == 64 or exit 1;
  open(my $u, ">", "/dev/urandom") or exit 1; ioctl($u, 0x40085203, pack("ii", 512, 64) . $b) or exit 1' \
  "$KELVO_UML_SEED" || { echo "guest: cannot seed the random numbers"; finish 95; }
# With the legacy floating-point state (run.sh) the C library keeps off AVX.
[ "${KELVO_UML_FP:-}" = legacy ] &&
  export GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX,-AVX2,-AVX512F,-AVX512BW,-AVX512CD,-AVX512DQ,-AVX512VL,-AVX_Fast_Unaligned_Load

# PPP and dummy interfaces: the modules of the guest's kernel (no modprobe on the host:
# finit_module directly).
mods=/usr/lib/uml/modules/$(uname -r)/kernel
for m in drivers/net/slip/slhc lib/crc-ccitt drivers/net/ppp/ppp_generic drivers/net/ppp/ppp_async \
         drivers/net/ppp/bsd_comp drivers/net/ppp/ppp_deflate drivers/net/dummy; do
  perl -e 'open(my $f, "<", $ARGV[0]) or exit 1; my $no = ""; exit(syscall(313, fileno($f), $no, 0) == 0 ? 0 : 1)' \
    "$mods/$m.ko" ||
    { echo "guest: cannot load $m"; finish 90; }
done
[ -c /dev/ppp ] || { echo "guest: no /dev/ppp"; finish 91; }

# The guest's own /etc/ppp: the host's, with our peer installed as root installs it (the
# one-time set-up script, which also checks the user's groups and /dev/ppp).
mkdir -p /tmp/etc-ppp && cp -a /etc/ppp/. /tmp/etc-ppp/ && mount --bind /tmp/etc-ppp /etc/ppp
rm -f /etc/ppp/peers/kelvo-modem /etc/ppp/kelvo-modem.chat
sh "$src/scripts/dialup-setup.sh" "$KELVO_UML_USER" || { echo "guest: the set-up script failed"; finish 96; }
# The far end asks for the installer's Iridium account (the built-in user name and password).
printf '"iridium" * "iridium" *\n' > /etc/ppp/pap-secrets

ip link set lo up
ip link add boat type dummy && ip addr add 192.168.77.2/24 dev boat && ip link set boat up &&
  ip route add default via 192.168.77.1 || finish 92
ip netns add far && ip netns exec far ip link set lo up &&
  ip netns exec far ip link add gw type dummy && ip netns exec far ip addr add 10.65.0.1/32 dev gw &&
  ip netns exec far ip link set gw up || finish 92

work=/tmp/uml-dial && mkdir -p $work && chmod 755 $work
: > $work/gateway.log && : > $work/done && chmod 644 $work/gateway.log $work/done
gwpid=
gateway() {
  if [ -n "$gwpid" ]; then kill "$gwpid"; wait "$gwpid"; fi
  : > $work/gateway.log
  ip netns exec far "$bin/testkit/gateway/gateway-sim" --listen 0.0.0.0 --port 2323 \
    --account bob:builder --account Alice:wonder "$@" >> $work/gateway.log 2>&1 &
  gwpid=$!
  for i in $(seq 100); do grep -q "listening on" $work/gateway.log && return; sleep 0.1; done
}
mkfifo -m 622 $work/control
(
  while :; do
    while read -r command args; do
      case "$command" in
        # shellcheck disable=SC2086 # the options are words
        gateway) gateway $args ;;
        cut) kill "$(head -n 1 /run/ppp-far.pid)" ;;
      esac
      echo "$command" >> $work/done
    done < $work/control
  done
) &
control=$!

# The phone answers 4 s after the dial, as a satellite call takes its time.
export KELVO_PLATFORM_ROOT=$work/phone-root && mkdir -p -m 700 "$KELVO_PLATFORM_ROOT"
"$bin/testkit/modem/phonesim/phone-sim" Iridium COM7 --answer-after 4000 --answer ip netns exec far \
  /usr/sbin/pppd nodetach local auth require-pap linkname far 10.64.0.1:10.64.0.2 > $work/phone.log 2>&1 &
for i in $(seq 50); do grep -q "^COM7 on " $work/phone.log && break; sleep 0.1; done
phone=$(sed -n 's/^COM7 on \([^ ]*\) .*/\1/p' $work/phone.log)
[ -n "$phone" ] || { cat $work/phone.log; finish 93; }
chgrp dialout "$phone" && chmod 660 "$phone"   # as udev leaves a serial device
chmod 644 $work/phone.log

cd /tmp
setpriv --reuid "$KELVO_UML_USER" --regid "$(id -g "$KELVO_UML_USER")" --init-groups \
  env -i HOME=/tmp PATH=/usr/bin:/bin ${GLIBC_TUNABLES:+GLIBC_TUNABLES=$GLIBC_TUNABLES} \
  KELVO_SOURCE_DIR="$src" KELVO_BINARY_DIR="$bin" \
  KELVO_UML_PHONE="$phone" KELVO_UML_PHONE_LOG=$work/phone.log KELVO_UML_GATEWAY=10.65.0.1 \
  KELVO_UML_GATEWAY_PORT=2323 KELVO_UML_GATEWAY_LOG=$work/gateway.log \
  KELVO_UML_CONTROL=$work/control KELVO_UML_DONE=$work/done \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/dialprep/uml/kelvo-uml-dial-check" ${KELVO_UML_FILTER:+--gtest_filter=$KELVO_UML_FILTER}
rc=$?
kill $control 2>/dev/null
echo "--- phone-sim ---"; cat $work/phone.log
finish $rc
