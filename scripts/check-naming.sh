#!/usr/bin/env bash
# The tree's naming rule for parameters (.clang-tidy: p_ and then camelBack), checked by clang-tidy
# over every translation unit of a configured build (debug by default; a mingw-w64 build such as
# build/windows-x64 checks the Windows-only sources); fails naming each offender.
#   usage: scripts/check-naming.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debug}"
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure that build first" >&2; exit 2; }
# The compile commands as Clang takes them: GCC's own options (-fno-gnu-unique, -fno-keep-inline-dllexport) left out; for a
# mingw-w64 build the Windows target and the C++ headers of that GCC (Clang does not find Debian's
# "12-posix" folder by itself); resource scripts left out.
mkdir -p "$build/naming"
python3 - "$build/compile_commands.json" "$build/naming/compile_commands.json" <<'PYTHON'
import functools, json, re, shlex, subprocess, sys

@functools.cache
def cxx_headers(compiler):
    probe = subprocess.run([compiler, "-x", "c++", "-E", "-v", "-"], input="", capture_output=True, text=True)
    listed = probe.stderr.split("search starts here:")[-1].split("End of search list.")[0].split()
    return [folder for folder in listed if "/c++" in folder]

entries = json.load(open(sys.argv[1]))
kept = []
for entry in entries:
    if not entry["file"].endswith((".c", ".cpp")):
        continue
    command = entry["command"].replace(" -fno-gnu-unique", "").replace(" -fno-keep-inline-dllexport", "")
    compiler = shlex.split(command)[0]
    target = re.search(r"(\w+-w64-mingw32)-", compiler)
    if target:
        extra = ["--target=" + target.group(1), "-nostdinc++"] + ["-isystem" + folder for folder in cxx_headers(compiler)]
        command = command.replace(compiler, compiler + " " + " ".join(extra), 1)
    entry["command"] = command
    kept.append(entry)
json.dump(kept, open(sys.argv[2], "w"))
PYTHON
# Only the project's own sources; the build's generated files and Debian's headers are not ours.
run-clang-tidy -quiet -j "$(nproc)" -p "$build/naming" "$PWD/(errors|platform|adapter|selftest|tools|tests|bench)/" \
  >"$build/naming.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$build/naming.log" | grep -E "(warning|error): " | sort -u >&2
  echo "parameter names outside the rule (.clang-tidy); see $build/naming.log" >&2
  exit 1
}
echo "parameter names: every one follows the rule"
