#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. The build directory is build-san (ZOR_BUILD_DIR overrides);
# ZOR_REQUIRE_TOOLS=ON makes a missing JDK, systemd-analyze or pkg-config fail
# the configure, and a test that skipped fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_BUILD_DIR:-build-san}
require=${ZOR_REQUIRE_TOOLS:-OFF}
jobs=$(nproc)
cmake -S . -B "$build" -DZOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_REQUIRE_TOOLS="$require"
cmake --build "$build" -j"$jobs"
results=$(cd "$build" && pwd)/test-results.xml
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 --output-junit "$results" || status=$?

# ctest counts a skip as a pass, yet the skipped check was never made. Every
# test that did not run, and every case a test program reported skipped in
# its output, is listed; where tools are required that fails the run.
skipped=$({
    grep -oE '<testcase name="[^"]*"[^>]*status="(notrun|disabled)"' "$results" | sed -E 's/^<testcase name="([^"]*)".*/\1/' || true
    grep -oE '\[  SKIPPED \] [^ ]+\.[^ ]+' "$results" | sed -E 's/^\[  SKIPPED \] //' || true
} | sort -u)
if [ -n "$skipped" ]; then
    echo "Skipped or not run:"
    echo "$skipped" | sed 's/^/  /'
    case $require in
    ON | on | 1 | TRUE | true | YES | yes)
        echo "ZOR_REQUIRE_TOOLS is ON: no test may skip"
        status=1
        ;;
    esac
fi
exit "$status"
