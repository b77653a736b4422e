#!/usr/bin/env bash
# Builds Telvanta and runs it: installs what is missing, configures and builds
# build/, then starts build/program/telvanta with the arguments given
# (for example: scripts/run.sh --headless /log).
set -euo pipefail
# No cd: a relative --folder given by the user means their current folder.
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target telvanta >&2
exec "$root/build/program/telvanta" "$@"
