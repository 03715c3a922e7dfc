#!/bin/sh
# One-time set-up for real dialling with kelvo and the dial-up installer, run by root:
#   sudo sh scripts/dialup-setup.sh [USER]
# Installs what pppd needs for the installer's entries (the peer kelvo-modem and its connect
# script), then checks what root has to give once besides: the ppp package, PPP in the kernel
# (/dev/ppp), and USER (default: the one who ran sudo) in the groups dip (to run pppd and read
# the peers) and dialout (to open the modem's port). Says what is missing and ends with status 1
# when something is; 0 when all is there. KELVO_PPP_DIR installs elsewhere than /etc/ppp.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
peers="$here/platform/dialup/peers"
etc="${KELVO_PPP_DIR:-/etc/ppp}"
user="${1:-${SUDO_USER:-}}"
missing=0
say() { echo "dialup-setup: $*"; }
lack() { say "MISSING: $*"; missing=1; }

if [ "$(id -u)" -ne 0 ]; then
  say "run as root (sudo sh $0 [USER])"
  exit 2
fi

if [ -x /usr/sbin/pppd ]; then
  say "pppd: $(ls -l /usr/sbin/pppd | awk '{print $1, $3 ":" $4}') /usr/sbin/pppd"
else
  lack "the ppp package (apt-get install ppp): there is no /usr/sbin/pppd"
fi

# The peer is read by pppd for the user (group dip, as Debian keeps its peers); the connect
# script by chat.
if install -d -m 2750 -g dip "$etc/peers" 2>/dev/null || install -d -m 755 "$etc/peers"; then
  if install -m 640 -g dip "$peers/kelvo-modem" "$etc/peers/kelvo-modem" 2>/dev/null ||
     install -m 644 "$peers/kelvo-modem" "$etc/peers/kelvo-modem"; then
    say "installed $etc/peers/kelvo-modem"
  else
    lack "could not install $etc/peers/kelvo-modem"
  fi
  if install -m 644 "$peers/kelvo-modem.chat" "$etc/kelvo-modem.chat"; then
    say "installed $etc/kelvo-modem.chat"
  else
    lack "could not install $etc/kelvo-modem.chat"
  fi
else
  lack "could not make $etc/peers"
fi

if [ -c /dev/ppp ] || modprobe ppp_generic 2>/dev/null && [ -c /dev/ppp ]; then
  say "PPP in the kernel: /dev/ppp"
else
  lack "PPP in the kernel: there is no /dev/ppp (load ppp_generic; a container or a stripped kernel may have none)"
fi

if [ -z "$user" ] || [ "$user" = root ]; then
  say "name the user who dials to have the groups checked: sudo sh $0 USER"
elif ! id "$user" >/dev/null 2>&1; then
  lack "the user $user does not exist"
else
  for g in dip dialout; do
    if id -nG "$user" | tr ' ' '\n' | grep -qx "$g"; then
      say "$user is in the group $g"
    else
      lack "$user is not in the group $g: adduser $user $g, then log in again"
    fi
  done
fi

[ $missing -eq 0 ] && say "all set" || say "something is missing (above)"
exit $missing
