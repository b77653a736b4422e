#!/usr/bin/env bash
# Checks the layers over the #include lines of the sources: no Qt below
# shell/, and nothing that includes a layer above its own. The layers, from
# the bottom (README, "Layers"):
#   base/                  includes only base/
#   plugins/sdk/           the plug-in contract: only itself
#   platform/*.h           the interfaces: platform/, base/, plugins/sdk/
#   platform/<backend>/    platform/ interfaces, its own backend folder (and
#                          the folders below it), base/, plugins/sdk/
#   core/ commands/ settings/ plugins/
#                          the logic: each other, platform/ interfaces,
#                          base/, plugins/sdk/
#   plugins/<library>/     a plug-in library: its own folder and plugins/sdk/
#   shell/                 anything but platform/fake/ and tests/
# tests/ and tools/ are not checked. A new folder inside a layer follows its
# layer's rule. Prints one line per offending include; fails when there is any.
#
# Usage: scripts/check-includes.sh [source-root]   (default: the repository)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

folders=()
for f in base core commands settings plugins platform shell; do
  [ -d "$f" ] && folders+=("$f")
done
[ ${#folders[@]} -gt 0 ] || { echo "check-includes: no source folders under $(pwd)" >&2; exit 1; }

find "${folders[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' \
     -o -name '*.cpp' -o -name '*.cxx' -o -name '*.inc' \) -print0 | sort -z |
  xargs -0 -r awk '
function layer(p,   n, part) {
  n = split(p, part, "/")
  if (part[1] == "base") return "base"
  if (part[1] == "shell") return "shell"
  if (part[1] == "tests") return "tests"
  if (part[1] == "tools") return "tools"
  if (part[1] == "platform") {
    if (n == 2) return "platform"
    return part[2] == "fake" ? "fake" : "backend"
  }
  if (part[1] == "plugins" && n > 2) return part[2] == "sdk" ? "sdk" : "library"
  if (part[1] == "core" || part[1] == "commands" || part[1] == "settings" || part[1] == "plugins") return "logic"
  return "other"
}
# The folder a backend or a plug-in library owns: platform/<name>/ or plugins/<name>/.
function owned(p,   part) { split(p, part, "/"); return part[1] "/" part[2] "/" }
function dirname(p) { sub(/[^\/]*$/, "", p); return p }
# Folds "a/./b" and "a/x/../b" so that a relative include names its real place.
function normalise(p,   n, part, out, k, i) {
  n = split(p, part, "/"); k = 0
  for (i = 1; i <= n; i++) {
    if (part[i] == "" || part[i] == ".") continue
    if (part[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
    out[++k] = part[i]
  }
  p = ""
  for (i = 1; i <= k; i++) p = p (i > 1 ? "/" : "") out[i]
  return p
}
function allowed(from, to, file, target) {
  if (from == "base") return to == "base"
  if (from == "sdk") return to == "sdk"
  if (from == "library") return to == "sdk" || index(target, owned(file)) == 1
  if (from == "platform") return to == "platform" || to == "base" || to == "sdk"
  if (from == "backend" || from == "fake")
    return to == "platform" || to == "base" || to == "sdk" || index(target, owned(file)) == 1
  if (from == "logic") return to == "logic" || to == "platform" || to == "base" || to == "sdk"
  if (from == "shell") return to != "fake" && to != "tests"
  return 1
}
function rule(from, file) {
  if (from == "base") return "base/ includes only base/"
  if (from == "sdk") return "the plug-in contract includes only itself"
  if (from == "library") return "a plug-in library includes only its own folder and plugins/sdk/"
  if (from == "platform") return "platform interfaces include only platform/, base/ and plugins/sdk/"
  if (from == "backend" || from == "fake")
    return owned(file) " includes only platform/ interfaces, its own folder, base/ and plugins/sdk/"
  if (from == "logic") return "the logic includes only the logic, platform/ interfaces, base/ and plugins/sdk/"
  if (from == "shell") return "shell/ never includes the fake platform or the tests"
  return "?"
}
BEGIN { bad = 0 }
/^[ \t]*#[ \t]*include[ \t]*[<"]/ {
  line = $0
  sub(/^[ \t]*#[ \t]*include[ \t]*/, "", line)
  quoted = substr(line, 1, 1) == "\""
  name = substr(line, 2)
  sub(quoted ? "\".*$" : ">.*$", "", name)
  from = layer(FILENAME)
  if (from != "shell" && from != "tests" && from != "tools" && from != "other" &&
      (name ~ /^Q[A-Za-z]/ || name ~ /^Qt[A-Za-z]*\//)) {
    printf "%s:%d: #include %s: no Qt outside shell/\n", FILENAME, FNR, substr(line, 1, length(name) + 2)
    bad++
    next
  }
  split(name, first, "/")
  rooted = first[1] ~ /^(base|core|commands|settings|plugins|platform|shell|tests|tools)$/
  if (!rooted && !quoted) next              # a system header
  target = rooted ? normalise(name) : normalise(dirname(FILENAME) name)
  to = layer(target)
  if (!allowed(from, to, FILENAME, target)) {
    printf "%s:%d: #include %s: %s\n", FILENAME, FNR, substr(line, 1, length(name) + 2), rule(from, FILENAME)
    bad++
  }
}
END { exit bad > 0 ? 1 : 0 }
' || { echo "check-includes: includes that break the layers (see README, \"Layers\")" >&2; exit 1; }
