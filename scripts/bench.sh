#!/usr/bin/env bash
# Benchmark of the local road: builds a Release tree (build-rel;
# ZOR_BUILD_DIR overrides), starts a node from the built-in default
# configuration in a temporary directory, and runs zorbench: put+get round
# trips of 1 KiB messages with 1 and with 8 applications in parallel, on the
# memory queue LOCALQ and the persistent queue DISKQ. ZOR_BENCH_COUNT sets
# the round trips of each application (default 2000). Stops the node at the
# end and removes the directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_BUILD_DIR:-build-rel}
count=${ZOR_BENCH_COUNT:-2000}

echo "==> building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOR_SANITIZE=OFF -DZOR_TESTS=OFF -DZOR_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target zor zord zormoni zorbench >/dev/null
home=$(cd "$build" && pwd)

node=$(mktemp -d "${TMPDIR:-/tmp}/zorbench.XXXXXX")
mkdir "$node/conf" "$node/log" "$node/msg" "$node/files"
cp share/KeshUser.Conf.default "$node/conf/KeshUser.Conf"
unset ZORSNDFILESDIR ZORRCVFILESDIR
export ZORHOMEDIR=$home ZORCONFDIR=$node/conf ZORLOGDIR=$node/log ZORMSGDIR=$node/msg ZORFILESDIR=$node/files
export ZORIPCNS=zorbench$$x$RANDOM

running=0
cleanup() {
    local rc=$?
    if [ "$running" = 1 ]; then "$home/bin/zor" -cabort -y >/dev/null 2>&1 || true; fi
    [ "$rc" = 0 ] || tail -n 20 "$node/log/Pelmorix.sys" >&2 2>/dev/null || true
    rm -f /dev/shm/"$ZORIPCNS"%%*
    rm -rf "$node"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

running=1
"$home/bin/zor" >/dev/null
echo "==> round trips (put, then get of the same message) through a node on this machine"
for queue in LOCALQ DISKQ; do
    for apps in 1 8; do
        "$home/bin/zorbench" -q "$queue" -p "$apps" -n "$count" -s 1024
    done
done
"$home/bin/zor" -cstop -y >/dev/null
running=0
