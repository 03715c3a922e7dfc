#!/bin/sh
# Runs as init (root) inside the User-Mode Linux guest that run.sh boots, with the host's root
# as the guest's root (hostfs): every file written outside the guest's own mounts (/tmp, /run,
# /dev, /etc/ppp below) is the host's, so nothing is written outside them. Sets up PPP and the
# far end of the call, runs the check as the ordinary user KELVO_UML_USER, leaves the check's
# exit status in KELVO_UML_RESULT (a file of the host) and powers the guest off.
#   far end: network namespace "far" with an answering pppd (10.64.0.1, started by phone-sim
#            for each call, asking for PAP) and gateway-sim listening on 0.0.0.0:2323 there.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
src="$KELVO_UML_SOURCE"
bin="$KELVO_UML_BUILD"
result="$KELVO_UML_RESULT"
finish() { echo "$1" > "$result"; sync; poweroff -f; }

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs -o mode=1777 tmp /tmp
mount -t tmpfs run /run
mkdir -p /run/lock && chmod 1777 /run/lock
mkdir -p /dev/pts && mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
ln -sf /dev/pts/ptmx /dev/ptmx

# PPP: the modules of the guest's kernel (no modprobe on the host: finit_module directly).
mods=/usr/lib/uml/modules/$(uname -r)/kernel
for m in drivers/net/slip/slhc lib/crc-ccitt drivers/net/ppp/ppp_generic drivers/net/ppp/ppp_async \
         drivers/net/ppp/bsd_comp drivers/net/ppp/ppp_deflate; do
  python3 -c 'import ctypes, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
sys.exit(0 if ctypes.CDLL(None, use_errno=True).syscall(313, fd, b"", 0) == 0 else 1)' "$mods/$m.ko" ||
    { echo "guest: cannot load $m"; finish 90; }
done
[ -c /dev/ppp ] || { echo "guest: no /dev/ppp"; finish 91; }

# The guest's own /etc/ppp: the host's, with our peer installed as root installs it.
mkdir -p /tmp/etc-ppp && cp -a /etc/ppp/. /tmp/etc-ppp/ && mount --bind /tmp/etc-ppp /etc/ppp
install -m 640 -g dip "$src/platform/dialup/peers/kelvo-modem" /etc/ppp/peers/kelvo-modem
install -m 644 "$src/platform/dialup/peers/kelvo-modem.chat" /etc/ppp/kelvo-modem.chat
# The far end asks for the installer's Iridium account (the built-in user name and password).
printf '"iridium" * "iridium" *\n' > /etc/ppp/pap-secrets

ip link set lo up
ip netns add far && ip netns exec far ip link set lo up || finish 92

# The far end: the gateway with mail waiting for bob; its first "get" stalls, so that the
# first transfer is still in its download when the far pppd is ended below.
work=/tmp/uml-dial && mkdir -p $work && chmod 755 $work
printf 'From: joe@far.example\r\nTo: bob@ship.example\r\nSubject: from ashore\r\n\r\nAll well here.\r\n' > $work/incoming
ip netns exec far "$bin/testkit/gateway/gateway-sim" --listen 0.0.0.0 --port 2323 \
  --account bob:builder --account Alice:wonder --mail bob:N1:$work/incoming --stall get:60000 \
  > $work/gateway.log 2>&1 &
export KELVO_PLATFORM_ROOT=$work/phone-root && mkdir -p -m 700 "$KELVO_PLATFORM_ROOT"
"$bin/testkit/modem/phonesim/phone-sim" Iridium COM7 --answer ip netns exec far /usr/sbin/pppd \
  nodetach local auth require-pap linkname far 10.64.0.1:10.64.0.2 > $work/phone.log 2>&1 &
for i in $(seq 50); do grep -q "^COM7 on " $work/phone.log && break; sleep 0.1; done
phone=$(sed -n 's/^COM7 on \([^ ]*\) .*/\1/p' $work/phone.log)
[ -n "$phone" ] || { cat $work/phone.log; finish 93; }
chgrp dialout "$phone" && chmod 660 "$phone"   # as udev leaves a serial device
chmod 644 $work/gateway.log $work/incoming

# The cut: once the gateway holds the first transfer's download, the far pppd is ended (the
# provider hangs up).
(
  until grep -q "fault: stalling" $work/gateway.log; do sleep 0.2; done
  sleep 1
  kill "$(head -n 1 /run/ppp-far.pid)"
) &

cd /tmp
setpriv --reuid "$KELVO_UML_USER" --regid "$(id -g "$KELVO_UML_USER")" --init-groups \
  env -i HOME=/tmp PATH=/usr/bin:/bin KELVO_SOURCE_DIR="$src" KELVO_BINARY_DIR="$bin" \
  KELVO_UML_PHONE="$phone" KELVO_UML_GATEWAY=10.64.0.1 KELVO_UML_GATEWAY_PORT=2323 \
  KELVO_UML_GATEWAY_LOG=$work/gateway.log KELVO_UML_INCOMING=$work/incoming \
  "$bin/dialprep/uml/kelvo-uml-dial-check"
rc=$?
echo "--- phone-sim ---"; cat $work/phone.log
finish $rc
