#!/bin/sh
# The fault rig's long run: 10 000 numbered messages (eight batches) between two
# nodes through the fault proxy, with kernels killed and started again. Runs
# the end-to-end test program of a build directory (default build-san) and
# prints the counts the test prints. The count can be set lower, e.g.
# ZOR_FAULT_RIG_PER_BATCH=20 for the 160-message run; ZOR_FAULT_RIG_SEED picks
# other chunks for the proxy to drop and double. To look into a failure,
# ZOR_KEEP_NODES=1 leaves both nodes running with their files (their folders
# are printed), and ZOR_FAULT_RIG_TRACE=0xFFFF turns the kernels' trace on
# with that mask.
set -eu
build=${1:-build-san}
ZOR_FAULT_RIG_PER_BATCH=${ZOR_FAULT_RIG_PER_BATCH:-1250} \
    exec "$build/bin/e2e_tests" --gtest_filter='FaultRig.*'
