#!/usr/bin/env bash
# Builds Telvanta and runs every test: installs what is missing, configures,
# builds, starts a private X server for the tests that need one, runs ctest.
# TELVANTA_BUILD_DIR chooses the build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${TELVANTA_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVANTA_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

# A private X server on a free display, for input injection and window tests.
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 1 100); do
  [ -s "$displayfile" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break  # it died: no use waiting
  sleep 0.1
done
if [ ! -s "$displayfile" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$displayfile")"

# Extra arguments go to ctest, e.g. scripts/test.sh -R e2e
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
