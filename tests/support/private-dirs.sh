#!/bin/sh
# Runs one test with its own temporary and runtime folders:
#   private-dirs.sh PROGRAM ARGS...
# TMPDIR and XDG_RUNTIME_DIR point into a fresh folder, removed when the
# test ends whatever it left, so that lock files, sockets and scratch
# folders of one test can neither reach another test nor stay behind in /tmp. Every add_test goes through this
# (tests/CMakeLists.txt). The folder is made under the TMPDIR the test command
# gives (its own folder for the run) or else /tmp. The names are short: a
# test's sockets live in there, and a socket's path has room for only 107
# bytes.
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/tv-XXXXXX") || exit 1
# The temporary folder is open to all as /tmp is (tests run the program as
# another user too); the runtime folder is this user's alone.
chmod 755 "$base" && mkdir -m 1777 "$base/t" && mkdir -m 700 "$base/r" || { rm -rf "$base"; exit 1; }
# In the foreground, so the test keeps its standard input and signals as
# ctest gives them. A test ctest kills for overrunning leaves its folder; the
# test command's own folder for the run, which holds it, goes at the end.
TMPDIR="$base/t" XDG_RUNTIME_DIR="$base/r" "$@"
status=$?
rm -rf "$base"
exit "$status"
