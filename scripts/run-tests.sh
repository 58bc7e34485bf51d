#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/sanitize}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_SANITIZE=ON -DSUITE_WERROR=ON
cmake --build "$BUILD" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" -j "$(nproc)" --output-on-failure --timeout 900

# The plain build, as the README builds by hand, must pass as well.
PLAIN=${PLAIN_BUILD_DIR:-build/plain}
cmake -S . -B "$PLAIN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_WERROR=ON
cmake --build "$PLAIN" -j "$(nproc)"
ctest --test-dir "$PLAIN" -j "$(nproc)" --output-on-failure --timeout 900

# The whole kill-point campaign (a sample of it ran under ctest): about three
# minutes on two cores.
bash scripts/kill-points.sh --build "$PLAIN"
