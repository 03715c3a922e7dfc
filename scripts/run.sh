#!/usr/bin/env bash
# make run: starts kelvo from the build folder given as $1 on the desktop's display, with its
# spool folder under the home folder and its mail servers on ports above 1024. Further
# arguments go to kelvo (for example "minimized").
#
# On the first run it sets what is absent, and never changes what the user has set:
#   - the machine-wide "SpoolDir" (KELVO_SPOOL_PARENT, default ~/kelvo): the spool folder is
#     ~/kelvo/spool;
#   - the POP3 and SMTP ports of the settings (KELVO_POP3_PORT, default 1110, and
#     KELVO_SMTP_PORT, default 1025);
#   - the spool folder's "Kelvo.Ini" with the standard file names.
set -euo pipefail
build=${1:-build}
appdir="$build/kelvo/app"
if [ ! -x "$appdir/kelvo" ] || [ ! -x "$appdir/runprep/kelvo-runprep" ]; then
  echo "run: $appdir/kelvo is not built (make build)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no desktop display: DISPLAY (or WAYLAND_DISPLAY) is not set" >&2
  exit 1
fi
appdir=$(cd "$appdir" && pwd)

mapfile -t prepared < <("$appdir/runprep/kelvo-runprep" "$appdir" \
  "${KELVO_SPOOL_PARENT:-$HOME/kelvo}" "${KELVO_POP3_PORT:-1110}" "${KELVO_SMTP_PORT:-1025}")
if [ "${#prepared[@]}" -ne 3 ]; then
  echo "run: could not prepare the settings" >&2
  exit 1
fi
spool=${prepared[0]}

# Dial-up networking as the programs see it (the Remote Access service key, present when pppd
# is installed), and our stand-in control panel where the dial-up installer looks for it.
dialup=$(cd "$build/platform/dialup" && pwd)
"$dialup/kelvo-dialup-setup"
export PATH="$dialup:$PATH"

ini="$spool/Kelvo.Ini"
if [ ! -e "$ini" ]; then
  printf '%s\r\n' '[All]' 'InboxName=OutBox' 'TmpDir=tmp' 'AppLog=kelvo.log' \
    'Users=users.ini' 'Alias=alias.ini' 'MailingList=lists.ini' \
    '[POP3]' 'Passwords=passwd.ini' 'PopLog=pop3.log' \
    '[SMTP]' 'SMTPLog=smtp.log' '[VSP]' 'VSPLog=vsp.log' > "$ini.tmp"
  mv "$ini.tmp" "$ini"
fi

echo "kelvo: spool folder $spool"
echo "kelvo: POP3 server on port ${prepared[1]}, SMTP server on port ${prepared[2]}"
exec "$appdir/kelvo" "${@:2}"
