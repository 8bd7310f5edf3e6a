#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: Clang, libFuzzer, ASan+UBSan) and runs each for a bounded
# time, starting from its seed corpus in tests/fuzz/corpus/<name>.   usage: scripts/fuzz.sh [seconds]
# (seconds per target, 60 when not given). A target that breaks a law, crashes, leaks or trips a
# sanitizer fails the run; the input that shows it is left as build/fuzz/findings/<name>-crash-...
# (or -leak-, -timeout-, ...). Replay one with: build/fuzz/tests/fuzz/fuzz_<name> <that file>.
# Inputs found along the way collect in build/fuzz/corpus/<name>; the seed corpus stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/install-deps.sh
cmake --preset fuzz >/dev/null

targets=()
for folder in tests/fuzz/corpus/*/; do
  targets+=("$(basename "$folder")")
done
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

build=build/fuzz
mkdir -p "$build/findings" "$build/logs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for name in "${targets[@]}"; do
  mkdir -p "$build/corpus/$name"
  log="$build/logs/$name.log"
  echo "=== fuzz_$name for ${seconds} s"
  if "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
      "$build/corpus/$name" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$log" | sed 's/^/    /'
  else
    failed+=("$name")
    tail -n 30 "$log"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}; inputs that show them:"
  ls -1 "$build/findings"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, ${seconds} s each, nothing found"
