#!/usr/bin/env bash
# Builds Telvanta for speed (Release, in build-bench/ unless TELVANTA_BENCH_DIR
# says otherwise), starts a private X server, runs the benchmarks that
# measure us beside a reference in the same run, and prints the figures and
# their ratios. Extra arguments go to every benchmark, e.g.
# scripts/bench.sh --benchmark_min_time=2
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TELVANTA_BENCH_DIR:-build-bench}
results=$(mktemp -d)
displayfile=$(mktemp)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
# The compiler's chatter only when the build fails.
if ! cmake --build "$build" -j"$(nproc)" --target DesktopWindowsBench X11InputBench LinkLoopBench telvanta x_window_client \
    >"$results/build.log" 2>&1; then
  cat "$results/build.log" >&2
  exit 1
fi

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$displayfile" "$results"' EXIT
for _ in $(seq 1 100); do
  [ -s "$displayfile" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$displayfile" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$displayfile")"

run() {
  local bench=$1 filter=$2
  shift 2
  "$build/tests/$bench" --benchmark_filter="$filter" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=json "$@" >"$results/$bench.json"
}
run DesktopWindowsBench 'BM_SearchBesideSequentialXlibWalk' "$@"
run X11InputBench 'BM_ThreeKeyEntryBesideXTestFlush' "$@"

# The link's loop beside a process that blocks on its port: key latency, a
# held key's steps, exec to the first reply and idle cost. Its idle spans
# last TELVANTA_BENCH_IDLE_SECONDS (120 unless told) each.
"$build/tests/LinkLoopBench" --presses 100 --idle-seconds "${TELVANTA_BENCH_IDLE_SECONDS:-120}" \
  >"$results/LinkLoopBench.txt"

python3 - "$results" <<'PY'
import json, sys, os

def medians(path):
    with open(path) as f:
        data = json.load(f)
    # Named without the "/manual_time" the library appends.
    return {b["run_name"].split("/")[0]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}

folder = sys.argv[1]
search = medians(os.path.join(folder, "DesktopWindowsBench.json"))["BM_SearchBesideSequentialXlibWalk"]
keys = medians(os.path.join(folder, "X11InputBench.json"))["BM_ThreeKeyEntryBesideXTestFlush"]

rows = [
    ("FindAppWindows, %d windows, %d processes" % (search["windows"], search["processes"]),
     "%.3f ms" % search["ours_ms"], "sequential Xlib walk %.2f ms" % search["xlib_walk_ms"],
     "%.1fx faster" % search["times_faster"], "<= 1.0 ms, >= 12x faster",
     search["ours_ms"] <= 1.0 and search["times_faster"] >= 12),
    ("One three-key entry (6 XTest events + flush)",
     "%.1f us cpu" % keys["ours_us"], "XTest + XFlush %.1f us cpu" % keys["xtest_flush_us"],
     "%.2fx the floor" % keys["ratio"], "<= 1.2x the floor", keys["ratio"] <= 1.2),
    ("  (wall clock of the same entries)", "%.1f us" % keys["ours_wall_us"],
     "XTest + XFlush %.1f us" % keys["xtest_flush_wall_us"],
     "%.2fx" % (keys["ours_wall_us"] / keys["xtest_flush_wall_us"]), "", True),
]
print("| What | Ours | Beside it | Ratio | Goal | Met |")
print("|---|---|---|---|---|---|")
for what, ours, beside, ratio, goal, met in rows:
    print("| %s | %s | %s | %s | %s | %s |" % (what, ours, beside, ratio, goal, "yes" if met else "no"))
print("(medians of 5 repetitions)")
PY
echo
cat "$results/LinkLoopBench.txt"
