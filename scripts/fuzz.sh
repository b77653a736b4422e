#!/usr/bin/env bash
# Runs one libFuzzer target for a while:   scripts/fuzz.sh TARGET SECONDS [JOBS]
# TARGET is Receive, Settings, Language, ComPorts, Plugin, Gif or KeyTable
# (tests/fuzz/<TARGET>Fuzz.cpp).
# New inputs it finds go to build-fuzz/work/TARGET; a crash leaves its input in
# build-fuzz/findings/. JOBS > 1 runs that many fuzzing processes side by side.
#   scripts/fuzz.sh --minutes N     runs every target in turn, N minutes in all
#                                   (split evenly, one process each), and prints
#                                   a table: executions, executions per second,
#                                   peak memory, findings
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

if [ "${1:-}" = "--minutes" ]; then
  minutes=${2:-}
  [[ "$minutes" =~ ^[0-9]+$ ]] && [ "$minutes" -gt 0 ] || { echo "usage: scripts/fuzz.sh --minutes N" >&2; exit 2; }
  targets=()
  for corpus in tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
  configure
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
  root=$(pwd)
  build=$(cd "$build" && pwd)
  seconds=$((minutes * 60 / ${#targets[@]}))
  [ "$seconds" -gt 0 ] || seconds=1
  echo "== ${#targets[@]} targets, ${seconds} s each, one process each" >&2
  rows=()
  failed=0
  for target in "${targets[@]}"; do
    mkdir -p "$build/work/$target" "$build/findings" "$build/logs"
    log="$build/logs/$target.log"
    before=$(find "$build/findings" -maxdepth 1 -name "$target-*" | wc -l)
    echo "== $(date +%T) $target" >&2
    status=0
    "$build/tests/fuzz/fuzz_$target" "$build/work/$target" "$root/tests/fuzz/corpus/$target" \
      -max_total_time="$seconds" -artifact_prefix="$build/findings/$target-" -print_final_stats=1 \
      >"$log" 2>&1 || status=$?
    stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
    found=$(( $(find "$build/findings" -maxdepth 1 -name "$target-*" | wc -l) - before ))
    [ "$status" -eq 0 ] || [ "$found" -gt 0 ] || found="exit $status"
    [ "$status" -eq 0 ] || failed=1
    rows+=("$(printf '%-10s %12s %10s %9s  %s' "$target" "$(stat number_of_executed_units)" \
      "$(stat average_exec_per_sec)" "$(stat peak_rss_mb)" "$found")")
  done
  printf '%-10s %12s %10s %9s  %s\n' target executions "exec/s" "peak MB" findings
  printf '%s\n' "${rows[@]}"
  echo "(logs in $build/logs/, findings in $build/findings/)"
  exit "$failed"
fi

if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [JOBS] | --minutes N | --make-corpus" >&2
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
