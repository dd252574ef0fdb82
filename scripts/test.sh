#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. The build directory is build-san (ZOR_BUILD_DIR overrides);
# ZOR_REQUIRE_TOOLS=ON makes a missing JDK, systemd-analyze or pkg-config fail.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_BUILD_DIR:-build-san}
jobs=$(nproc)
cmake -S . -B "$build" -DZOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_REQUIRE_TOOLS="${ZOR_REQUIRE_TOOLS:-OFF}"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300
