#!/usr/bin/env bash
# Installs what the project needs, builds it with the given preset (debug when none is given)
# and runs the whole test suite.    usage: scripts/test.sh [debug|asan|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" --timeout 300 -j 2
