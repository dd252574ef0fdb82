#!/bin/sh
# The fault rig's long run: 10 000 numbered messages (six batches) between two
# nodes through the fault proxy, with kernels killed and started again. Runs
# the end-to-end test program of a build directory (default build-san) and
# prints the counts the test prints.
set -eu
build=${1:-build-san}
ZOR_FAULT_RIG_PER_BATCH=${ZOR_FAULT_RIG_PER_BATCH:-1667} \
    exec "$build/bin/e2e_tests" --gtest_filter='FaultRig.*'
