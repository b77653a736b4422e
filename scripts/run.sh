#!/usr/bin/env bash
# Builds Telvanta and runs it: installs what is missing, configures and builds
# build/, then starts build/program/telvanta with the arguments given
# (for example: scripts/run.sh --headless /log).
#
# With no phone set up yet (no comports.cfg and no config.cfg in
# build/program/) and a terminal to draw in, it shows the link working
# instead: Telvanta with --dry-run, so no power request of the demo touches
# this machine, on a pseudo-terminal whose other end is the terminal phone
# (telvanta-phone) in this terminal. Telvanta's own messages then go to
# build/demo/telvanta.log; quitting the phone ends both.
set -euo pipefail
# No cd: a relative --folder given by the user means their current folder.
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target telvanta telvanta-desktop telvanta-phone telvanta_mpris_plugin >&2

program="$root/build/program"
if [ -e "$program/comports.cfg" ] || [ -e "$program/config.cfg" ] || [ ! -t 0 ] || [ ! -t 1 ]; then
  exec "$program/telvanta" "$@"
fi

# The demo's program folder of its own, so that build/program stays as a real
# phone will find it: the shipped parts linked in, COM7 the phone's end.
demo="$root/build/demo"
mkdir -p "$demo"
for part in Language Skins Help plugin web; do
  [ -e "$program/$part" ] && ln -sfn "$program/$part" "$demo/$part"
done
echo "COM7=$demo/phone" > "$demo/comports.cfg"
# Windows when there is a display to show them on.
mode=()
[ -n "${DISPLAY:-}" ] || mode=(--headless)

# What the phone shows about the PC's side of the demo.
notes=(--note "dry run: power off, reboot, log off and hibernate are only written to $demo/telvanta.log")
[ -n "${DISPLAY:-}" ] || notes+=(--note "no display: phone keys, text, windows and the mouse do nothing on this PC")

# In a process group of its own (job control on), so that ending the demo
# also ends the successor a restart (a new skin) started in its place.
set -m
# Telvanta starts first and takes up the phone's end once the phone has made
# it (it tries every 2 s), so that the web phone's address, a pairing code
# and the QR code for a phone's camera can be shown here before the terminal
# phone takes the terminal.
rm -f "$demo/phone"
(
  exec "$program/telvanta" "${mode[@]}" --dry-run --web --folder "$demo" /start "$@"
) </dev/null >"$demo/telvanta.log" 2>&1 &
telvanta=$!
set +m
end_demo() {
  kill -TERM -- -"$telvanta" 2>/dev/null || true
  # The group is gone once every member has ended in order (at most 5 s).
  for _ in $(seq 1 50); do
    kill -0 -- -"$telvanta" 2>/dev/null || break
    sleep 0.1
  done
  wait "$telvanta" 2>/dev/null || true
}
trap end_demo EXIT

echo "No phone set up yet: starting Telvanta (--dry-run) with the terminal phone."
echo "Telvanta's messages: $demo/telvanta.log. Quit the phone with q or Ctrl-C."
web=
for _ in $(seq 1 100); do
  web=$("$program/telvanta" --folder "$demo" ctl web 2>/dev/null) && break
  web=
  sleep 0.1
done
if [ -n "$web" ]; then
  echo
  echo "The web phone runs too: a phone's browser on this network can be the phone."
  echo "$web"
  echo "(a new code: $program/telvanta --folder $demo ctl web)"
  notes+=(--note "web phone: $(sed -n 's/^web phone: open \(https\?:[^#]*\).*/\1/p' <<<"$web" | head -n1) (pair with the code printed before)")
  echo
  read -r -p "Press Enter to start the terminal phone. " _ || true
fi
status=0
"$root/build/tools/telvanta-phone" --pty --link "$demo/phone" "${notes[@]}" || status=$?
exit "$status"
