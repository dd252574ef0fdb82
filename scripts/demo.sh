#!/usr/bin/env bash
# Builds the system and runs its main job on a built-in default configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
echo "Built: $(ls "$build/lib" "$build/bin" 2>/dev/null | grep -v ':$' | xargs)"
echo "A node cannot be started yet: the kernel and the start command are still to come."
