#!/usr/bin/env bash
# The tree's naming rule for parameters (.clang-tidy: p_ and then camelBack), checked by clang-tidy
# over every translation unit of a configured build (debug by default); fails naming each offender.
#   usage: scripts/check-naming.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debug}"
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure that build first" >&2; exit 2; }
# The compile commands as Clang takes them: GCC's own options (-fno-gnu-unique) left out.
mkdir -p "$build/naming"
python3 - "$build/compile_commands.json" "$build/naming/compile_commands.json" <<'PYTHON'
import json, sys
entries = json.load(open(sys.argv[1]))
for entry in entries:
    entry["command"] = entry["command"].replace(" -fno-gnu-unique", "")
json.dump(entries, open(sys.argv[2], "w"))
PYTHON
# Only the project's own sources; the build's generated files and Debian's headers are not ours.
run-clang-tidy -quiet -j "$(nproc)" -p "$build/naming" "$PWD/(errors|platform|adapter|selftest|tools|tests|bench)/" \
  >"$build/naming.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$build/naming.log" | grep -E "(warning|error): " | sort -u >&2
  echo "parameter names outside the rule (.clang-tidy); see $build/naming.log" >&2
  exit 1
}
echo "parameter names: every one follows the rule"
