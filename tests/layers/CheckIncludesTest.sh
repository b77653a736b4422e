#!/usr/bin/env bash
# The layer check over a small tree that breaks each rule once or twice: it
# must fail, and report exactly the lines marked "// bad", no others (the
# tree also holds allowed includes of every layer, a backend's subfolder and
# includes only mentioned in comments).
set -euo pipefail
source_dir=$1
fixture=$source_dir/tests/fixtures/include-check
if out=$(bash "$source_dir/scripts/check-includes.sh" "$fixture" 2>/dev/null); then
  echo "the check passed a tree with bad includes" >&2
  exit 1
fi
expected=$(cd "$fixture" && grep -rn '// bad$' . | cut -d: -f1,2 | sed 's#^\./##' | sort)
reported=$(printf '%s\n' "$out" | cut -d: -f1,2 | sort)
if [ "$expected" != "$reported" ]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$reported") >&2 || true
  echo "expected (<) and reported (>) bad includes differ" >&2
  exit 1
fi
# The repository itself keeps its layers.
bash "$source_dir/scripts/check-includes.sh" "$source_dir"
