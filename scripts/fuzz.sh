#!/usr/bin/env bash
# Runs one libFuzzer target for a while:   scripts/fuzz.sh TARGET SECONDS [JOBS]
# TARGET is Receive, Settings, Language, ComPorts, Plugin, Gif or KeyTable
# (tests/fuzz/<TARGET>Fuzz.cpp).
# New inputs it finds go to build-fuzz/work/TARGET; a crash leaves its input in
# build-fuzz/findings/. JOBS > 1 runs that many fuzzing processes side by side.
#   scripts/fuzz.sh --make-corpus   rewrites the checked-in seed corpora
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TELVANTA_FUZZ_BUILD_DIR:-build-fuzz}
configure() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTELVANTA_FUZZ=ON -DTELVANTA_TESTS=OFF -DTELVANTA_WERROR=ON >/dev/null
}

if [ "${1:-}" = "--make-corpus" ]; then
  configure
  cmake --build "$build" -j"$(nproc)" --target make_fuzz_corpus
  "$build/tests/fuzz/make_fuzz_corpus" . tests/fuzz/corpus
  exit 0
fi

if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [JOBS] | --make-corpus" >&2
  exit 2
fi
target=$1 seconds=$2 jobs=${3:-1}
[ -d "tests/fuzz/corpus/$target" ] || { echo "no such fuzz target: $target" >&2; exit 2; }

configure
cmake --build "$build" -j"$(nproc)" --target "fuzz_$target"
root=$(pwd)
build=$(cd "$build" && pwd)
mkdir -p "$build/work/$target" "$build/findings" "$build/logs/$target"
args=("$build/work/$target" "$root/tests/fuzz/corpus/$target" -max_total_time="$seconds"
      -artifact_prefix="$build/findings/$target-" -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then
  # Each process writes its own fuzz-N.log into the current folder.
  args+=(-jobs="$jobs" -workers="$jobs")
  cd "$build/logs/$target"
fi
exec "$build/tests/fuzz/fuzz_$target" "${args[@]}"
