#!/usr/bin/env bash
# Builds Telvanta and runs every test: installs what is missing, then
#   gcc      GCC build (the README's build type) and the whole suite
#   clang    clang build and the whole suite
#   asan     clang with AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite
#   tsan     clang with ThreadSanitizer, the suites that run threads
#   release  Release builds with GCC and clang, as a packager builds them
#   fuzz     each libFuzzer target over its seed corpus plus a short run
# First of all, scripts/check-includes.sh checks the layers over the sources.
# Warnings are errors in every pass except release. Any sanitizer report
# fails the run.
#
# TELVANTA_TEST_STAGES picks passes (default: all of them), e.g. "gcc" for a
# quick run; TELVANTA_BUILD_DIR names the GCC build folder (default build/),
# the others go beside it. Extra arguments go to ctest, e.g. scripts/test.sh -R e2e
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers (README, "Layers"), over the sources, before anything is built.
bash scripts/check-includes.sh

bash scripts/install-deps.sh

stages=${TELVANTA_TEST_STAGES:-gcc clang asan tsan release fuzz}
build=${TELVANTA_BUILD_DIR:-build}
jobs=$(nproc)
fuzz_seconds=${TELVANTA_FUZZ_SECONDS:-15}
root=$(pwd)

wants() { [[ " $stages " == *" $1 "* ]]; }
say() { echo "== $(date +%T) $*" >&2; }

configure_and_build() {  # folder compiler build-type extra-cmake-args...
  local folder=$1 compiler=$2 type=$3
  shift 3
  local cc=gcc cxx=g++
  if [ "$compiler" = clang ]; then cc=clang-14 cxx=clang++-14; fi
  CC=$cc CXX=$cxx cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$folder" -j"$jobs"
}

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

run_suite() {  # folder ctest-args...
  local folder=$1
  shift
  ctest --test-dir "$folder" --output-on-failure -j"$jobs" "$@"
}

if wants gcc; then
  say "GCC build and tests ($build)"
  configure_and_build "$build" gcc RelWithDebInfo -DTELVANTA_WERROR=ON
  run_suite "$build" "$@"
fi

if wants clang; then
  say "clang build and tests (build-clang)"
  configure_and_build build-clang clang RelWithDebInfo -DTELVANTA_WERROR=ON
  # The package is made and tried once, in the GCC pass.
  run_suite build-clang -LE package "$@"
fi

if wants asan; then
  say "AddressSanitizer + UndefinedBehaviorSanitizer build and tests (build-asan)"
  configure_and_build build-asan clang RelWithDebInfo -DTELVANTA_WERROR=ON \
    -DTELVANTA_SANITIZE=address,undefined
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_suite build-asan -LE 'benchmark|package' "$@"
fi

if wants tsan; then
  say "ThreadSanitizer build and the threaded suites (build-tsan)"
  configure_and_build build-tsan clang RelWithDebInfo -DTELVANTA_WERROR=ON -DTELVANTA_SANITIZE=thread
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp" \
    run_suite build-tsan -L threaded "$@"
fi

if wants release; then
  # A packager's build: no -Werror, so a newer compiler's new warning cannot
  # break it, and no tests.
  for compiler in gcc clang; do
    say "Release build with $compiler (build-release-$compiler)"
    configure_and_build "build-release-$compiler" "$compiler" Release -DTELVANTA_TESTS=OFF
  done
fi

if wants fuzz; then
  say "fuzz targets over their corpora, ${fuzz_seconds} s each (build-fuzz)"
  configure_and_build build-fuzz clang RelWithDebInfo -DTELVANTA_FUZZ=ON -DTELVANTA_TESTS=OFF \
    -DTELVANTA_WERROR=ON
  # Absolute paths throughout: the targets change the working folder, as the
  # program does, and libFuzzer reads the seed files only as it runs them.
  for corpus in "$root"/tests/fuzz/corpus/*/; do
    target=$(basename "$corpus")
    work=$(mktemp -d)
    mkdir -p "$root/build-fuzz/findings"
    say "fuzz $target"
    status=0
    "$root/build-fuzz/tests/fuzz/fuzz_$target" "$work" "$corpus" -max_total_time="$fuzz_seconds" \
      -artifact_prefix="$root/build-fuzz/findings/$target-" -print_final_stats=1 >"$work.log" 2>&1 || status=$?
    grep -E '^stat::number_of_executed_units' "$work.log" >&2 || true
    if [ "$status" -ne 0 ]; then
      tail -40 "$work.log" >&2
      echo "fuzz target $target found a fault (input in build-fuzz/findings/)" >&2
      exit 1
    fi
    rm -rf "$work" "$work.log"
  done
fi
say "all passes done: $stages"
