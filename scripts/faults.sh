#!/usr/bin/env bash
# Kills settings saves at random moments and checks what each kill left.
# Not part of the test command: it runs for a minute or more.
#
#   scripts/faults.sh [KILLS]     (default 1000)
#
# A helper saves two different settings in turn, as fast as it can, with the
# program's own settings code; after a random moment it gets SIGKILL. The
# settings file it leaves must then read back, as the program reads it at
# start-up, as exactly one of the two settings: never torn, never missing,
# never a reason to warn the user. A temporary file a kill left behind must be
# gone after that start-up read.
#
# TELVANTA_BUILD_DIR names the build folder (default build/); it is built first.
set -euo pipefail
cd "$(dirname "$0")/.."

kills=${1:-1000}
build=${TELVANTA_BUILD_DIR:-build}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" >/dev/null
fi
cmake --build "$build" --target settings_saver -j"$(nproc)" >/dev/null
saver=$build/tests/settings_saver

# A folder on a disk where there is one: there a save's flush takes time.
work=$(mktemp -d "${TMPDIR:-/var/tmp}/telvanta-faults-XXXXXX")
trap 'rm -rf "$work"' EXIT
folder=$work/program
mkdir -p "$folder"
"$saver" once "$folder"

saves=0 as=0 bs=0 leftovers=0 bad=0
start=$(date +%s.%N)
for ((i = 1; i <= kills; i++)); do
  out=$work/out
  : >"$out"
  "$saver" save "$folder" >"$out" &
  pid=$!
  # Once saving has begun, a random moment within the next few saves.
  until [[ -s $out ]]; do :; done
  delay=$(printf '0.%03d' $((RANDOM % 25)))
  sleep "$delay"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  done_saves=$(tr -cd . <"$out" | wc -c)
  saves=$((saves + done_saves))

  if verdict=$("$saver" check "$folder"); then :; else bad=$((bad + 1)); fi
  case $verdict in
    a*) as=$((as + 1)) ;;
    b*) bs=$((bs + 1)) ;;
  esac
  [[ $verdict == *leftover* ]] && leftovers=$((leftovers + 1))
  if [[ $verdict == other* || $verdict == *told* || $verdict == *"not removed"* ]]; then
    echo "kill $i: $verdict" >&2
    cp "$folder/config.cfg" "$work/../telvanta-faults-config-$i.cfg" 2>/dev/null || true
    bad=$((bad + 1))
  fi
done
end=$(date +%s.%N)

printf 'kills: %d in %.0f s\n' "$kills" "$(echo "$end - $start" | bc)"
echo "saves completed between the kills: $saves"
echo "settings read back: old or new $((as + bs)) (first settings $as, second settings $bs)"
echo "kills that left the temporary file (removed by the next start-up read): $leftovers"
echo "torn, missing or warned about: $bad"
[[ $bad -eq 0 ]]
