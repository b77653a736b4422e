#!/usr/bin/env bash
# Builds Telvanta and runs every test: installs what is missing, then
#   gcc      GCC build (the README's build type) and the whole suite
#   asan     clang with AddressSanitizer + UndefinedBehaviorSanitizer: every
#            target built with clang, the whole suite run
#   tsan     clang with ThreadSanitizer, the suites that run threads
#   release  Release builds with GCC and clang, as a packager builds them
#   fuzz     each libFuzzer target over its seed corpus plus a short run
# Only the GCC pass runs the suites labelled slow (tests/CMakeLists.txt); each
# pass builds only the targets of the tests it runs. Every test has its own
# TMPDIR and XDG_RUNTIME_DIR (tests/support/private-dirs.sh). At the end the
# command prints how long each pass took, lists what of ours the run left in
# /tmp and fails if it left anything.
# First of all, scripts/check-includes.sh checks the layers over the sources.
# Warnings are errors in every pass except release. Any sanitizer report
# fails the run.
#
# One more pass is there when asked for: clang, a plain clang build and the
# suite without the sanitizers (the asan pass builds and runs the same with
# them, so the default run leaves it out).
#
# TELVANTA_TEST_STAGES picks passes (default: all but clang), e.g. "gcc" for a
# quick run; TELVANTA_BUILD_DIR names the GCC build folder (default build/),
# the others go beside it. Extra arguments go to ctest, e.g. scripts/test.sh -R e2e
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers (README, "Layers"), over the sources, before anything is built.
bash scripts/check-includes.sh

bash scripts/install-deps.sh

stages=${TELVANTA_TEST_STAGES:-gcc asan tsan release fuzz}
tmp_root=${TMPDIR:-/tmp}
build=${TELVANTA_BUILD_DIR:-build}
jobs=$(nproc)
fuzz_seconds=${TELVANTA_FUZZ_SECONDS:-15}
root=$(pwd)

wants() { [[ " $stages " == *" $1 "* ]]; }
say() { echo "== $(date +%T) $*" >&2; }

# What of ours was in /tmp before the run: only what appears during the run
# counts against it (other runs on the same machine write there too).
ours_in_tmp() {
  find "$tmp_root" -mindepth 1 -maxdepth 1 \( -iname 'telvanta*' -o -iname '*telvanta-*' \) \
    -printf '%f\n' 2>/dev/null | sort
}
tmp_before=$(ours_in_tmp)
# The run's own temporary folder: the per-test folders, the compilers' files
# and the fuzz pass's scratch live in it; removed at the end.
run_tmp=$(mktemp -d "$tmp_root/telvanta-XXXXXX")  # short: sockets live below
chmod 755 "$run_tmp"  # tests run the program as another user too
export TMPDIR=$run_tmp
trap 'rm -rf "$run_tmp"' EXIT

# The time each pass took, printed at the end (also when a pass fails).
pass_names=() pass_seconds=() pass_results=()
pass_name= pass_start=
begin_pass() { pass_name=$1; pass_start=$SECONDS; say "$2"; }
end_pass() {
  pass_names+=("$pass_name") pass_seconds+=($((SECONDS - pass_start))) pass_results+=("${1:-ok}")
  pass_name=
}
print_times() {
  [ -n "$pass_name" ] && end_pass FAILED
  [ ${#pass_names[@]} -gt 0 ] || return 0
  echo "== time per pass" >&2
  printf '   %-8s %9s  %s\n' pass "min:sec" result >&2
  local i total=0
  for i in "${!pass_names[@]}"; do
    printf '   %-8s %6d:%02d  %s\n' "${pass_names[$i]}" $((pass_seconds[i] / 60)) \
      $((pass_seconds[i] % 60)) "${pass_results[$i]}" >&2
    total=$((total + pass_seconds[i]))
  done
  printf '   %-8s %6d:%02d\n' total $((total / 60)) $((total % 60)) >&2
}

# True when a live process has the file open, or works in the folder: it
# belongs to a run still going (ours have all ended by now).
in_use() {
  local path=$1 link
  for link in /proc/[0-9]*/fd/* /proc/[0-9]*/cwd; do
    case "$(readlink "$link" 2>/dev/null)" in
      "$path" | "$path"/*) return 0 ;;
    esac
  done 2>/dev/null
  return 1
}
# On a shared machine other test runs write to /tmp too, and what one of
# them leaves cannot be told from what this run left. A watcher notes every
# test program or ctest that runs meanwhile outside this run (ours carry
# TELVANTA_TEST_RUN in their environment); when there was one, leftovers are
# listed but do not fail the run. Alone, as on CI, they do.
export TELVANTA_TEST_RUN=$run_tmp
others_seen=$run_tmp/other-runs
watch_other_runs() {
  local pid
  while sleep 1; do
    for pid in $(pgrep -f '(^|/)(ctest|telvanta_[a-z0-9_]*tests|fuzz_[A-Za-z]+)( |$)' 2>/dev/null); do
      [ "$pid" != "$BASHPID" ] || continue
      if ! tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "TELVANTA_TEST_RUN=$run_tmp"; then
        [ -e "/proc/$pid" ] && echo "$pid $(readlink "/proc/$pid/cwd" 2>/dev/null)" >>"$others_seen"
      fi
    done
  done
}
# Lists what this run left in /tmp and fails on it.
check_tmp() {
  local name left=()
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    in_use "$tmp_root/$name" || left+=("$name")
  done < <(comm -13 <(echo "$tmp_before") <(ours_in_tmp))
  if [ ${#left[@]} -eq 0 ]; then
    echo "== the run left nothing of ours in $tmp_root" >&2
    return 0
  fi
  echo "== new in $tmp_root since the run started:" >&2
  printf '   %s\n' "${left[@]}" >&2
  if [ -n "$other_runs" ]; then
    echo "   (other test runs went on meanwhile, in $other_runs: this may be theirs, so it does not fail the run)" >&2
    return 0
  fi
  echo "   the run left this behind" >&2
  return 1
}

configure_and_build() {  # folder compiler build-type extra-cmake-args...
  local folder=$1 compiler=$2 type=$3
  shift 3
  local cc=gcc cxx=g++
  if [ "$compiler" = clang ]; then cc=clang-14 cxx=clang++-14; fi
  # Ninja builds the targets a pass names side by side; the Makefiles that
  # cmake writes build several named targets one after another. A folder
  # made earlier keeps the generator it was made with.
  local generator=()
  if [ ! -e "$folder/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  CC=$cc CXX=$cxx cmake -S . -B "$folder" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}
build_all() { cmake --build "$1" -j"$jobs"; }

# Builds only the targets of the tests that ctest with these arguments would
# run (their add_dependencies bring the helpers and the program); a test
# whose command is none of our targets and not labelled nobuild needs the
# whole build.
build_for_tests() {  # folder ctest-args...
  local folder=$1
  shift
  local targets
  targets=$(ctest --test-dir "$folder" --show-only=json-v1 "$@" 2>/dev/null | python3 -c '
import json, os, sys
known = set(sys.argv[1].split())
wanted = []
for test in json.load(sys.stdin).get("tests", []):
    labels = [v for p in test.get("properties", []) if p["name"] == "LABELS" for v in p["value"]]
    names = [os.path.basename(a) for a in test.get("command", [])]
    hits = [n for n in names if n in known]
    if hits:
        wanted += [h for h in hits if h not in wanted]
    elif "nobuild" not in labels:
        print("ALL")
        sys.exit(0)
print(" ".join(wanted))
' "$(cmake --build "$folder" --target help 2>/dev/null |
    sed -n -e 's/^\.\.\. \([^ ]*\).*/\1/p' -e 's/^\([^ /:]*\): phony$/\1/p' | tr '\n' ' ')") || targets=ALL
  if [ "$targets" = ALL ] || [ -z "$targets" ]; then
    [ "$targets" = ALL ] && build_all "$folder"
    return 0
  fi
  # shellcheck disable=SC2086  # a list of target names
  cmake --build "$folder" -j"$jobs" --target $targets
}

watch_other_runs &
watcher_pid=$!

# A private X server on a free display, for input injection and window tests.
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid $watcher_pid 2>/dev/null || true; rm -f "$displayfile"; print_times; rm -rf "$run_tmp"' EXIT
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
  begin_pass gcc "GCC build and tests ($build)"
  configure_and_build "$build" gcc RelWithDebInfo -DTELVANTA_WERROR=ON
  build_all "$build"
  run_suite "$build" "$@"
  end_pass
fi

if wants clang; then
  begin_pass clang "clang build and tests but the slow ones (build-clang)"
  configure_and_build build-clang clang RelWithDebInfo -DTELVANTA_WERROR=ON
  # The package is made and tried once, in the GCC pass.
  build_for_tests build-clang -LE 'slow|package' "$@"
  run_suite build-clang -LE 'slow|package' "$@"
  end_pass
fi

if wants asan; then
  begin_pass asan "AddressSanitizer + UndefinedBehaviorSanitizer build and tests (build-asan)"
  configure_and_build build-asan clang RelWithDebInfo -DTELVANTA_WERROR=ON \
    -DTELVANTA_SANITIZE=address,undefined
  # Every target, so that all of them are built with clang (warnings as
  # errors) in the default run; the suites that run are the quick ones.
  if [ $# -eq 0 ]; then build_all build-asan; else build_for_tests build-asan -LE 'benchmark|slow|package' "$@"; fi
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_suite build-asan -LE 'benchmark|slow|package' "$@"
  end_pass
fi

if wants tsan; then
  begin_pass tsan "ThreadSanitizer build and the threaded suites (build-tsan)"
  configure_and_build build-tsan clang RelWithDebInfo -DTELVANTA_WERROR=ON -DTELVANTA_SANITIZE=thread
  build_for_tests build-tsan -L threaded -LE slow "$@"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp" \
    run_suite build-tsan -L threaded -LE slow "$@"
  end_pass
fi

if wants release; then
  # A packager's build: no -Werror, so a newer compiler's new warning cannot
  # break it, and no tests.
  begin_pass release "Release builds with GCC and clang (build-release-gcc, build-release-clang)"
  for compiler in gcc clang; do
    say "Release build with $compiler (build-release-$compiler)"
    configure_and_build "build-release-$compiler" "$compiler" Release -DTELVANTA_TESTS=OFF
    build_all "build-release-$compiler"
  done
  end_pass
fi

if wants fuzz; then
  begin_pass fuzz "fuzz targets over their corpora, ${fuzz_seconds} s each (build-fuzz)"
  configure_and_build build-fuzz clang RelWithDebInfo -DTELVANTA_FUZZ=ON -DTELVANTA_TESTS=OFF \
    -DTELVANTA_WERROR=ON
  fuzz_targets=()
  for corpus in "$root"/tests/fuzz/corpus/*/; do
    fuzz_targets+=("fuzz_$(basename "$corpus")")
  done
  # Only the fuzz targets, not the whole program built with the fuzzer's hooks.
  cmake --build build-fuzz -j"$jobs" --target "${fuzz_targets[@]}"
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
  end_pass
fi
say "all passes done: $stages"
kill "$xvfb_pid" "$watcher_pid" 2>/dev/null || true
wait "$xvfb_pid" "$watcher_pid" 2>/dev/null || true
other_runs=
if [ -s "$others_seen" ]; then other_runs=$(awk '{print $2}' "$others_seen" | sort -u | tr '\n' ' '); fi
rm -rf "$run_tmp"
check_tmp
