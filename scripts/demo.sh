#!/usr/bin/env bash
# Builds the system and runs its main job on the built-in default
# configuration (share/KeshUser.Conf.default): starts a node in a temporary
# directory, puts messages into a memory queue and a persistent queue with
# the sample application, gets them back, and stops the node. Exits 0 only
# when all of that worked and nothing of the node is left running or in
# /dev/shm. The build directory is build (ZOR_BUILD_DIR overrides).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_BUILD_DIR:-build}

echo "==> building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_SANITIZE=OFF -DZOR_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
home=$(cd "$build" && pwd)

# The node: a configuration directory and its log, message and file
# directories under a fresh temporary folder, with a private object
# namespace so that nothing meets another node on this machine.
node=$(mktemp -d "${TMPDIR:-/tmp}/zordemo.XXXXXX")
mkdir "$node/conf" "$node/log" "$node/msg" "$node/files"
cp share/KeshUser.Conf.default "$node/conf/KeshUser.Conf"
unset ZORSNDFILESDIR ZORRCVFILESDIR
export ZORHOMEDIR=$home ZORCONFDIR=$node/conf ZORLOGDIR=$node/log ZORMSGDIR=$node/msg ZORFILESDIR=$node/files
export ZORIPCNS=zordemo$$x$RANDOM

# Programs of this node: those of ours that carry its namespace.
node_pids() {
    local env pid
    for env in /proc/[0-9]*/environ; do
        pid=${env#/proc/}
        pid=${pid%/environ}
        case $(cat "/proc/$pid/comm" 2>/dev/null) in
        zor | zord | zormoni | zorsample) ;;
        *) continue ;;
        esac
        if tr '\0' '\n' <"$env" 2>/dev/null | grep -qx "ZORIPCNS=$ZORIPCNS"; then echo "$pid"; fi
    done
}
node_objects() { ls /dev/shm 2>/dev/null | grep -F "$ZORIPCNS%%" || true; }

running=0
cleanup() {
    local rc=$?
    if [ "$running" = 1 ]; then
        echo "==> failed; stopping the node" >&2
        "$home/bin/zor" -cabort -y >/dev/null 2>&1 || true
        sleep 1
        for pid in $(node_pids); do kill -KILL "$pid" 2>/dev/null || true; done
        if [ -f "$node/log/Pelmorix.sys" ]; then
            echo "--- the node's log:" >&2
            tail -n 20 "$node/log/Pelmorix.sys" >&2
        fi
    fi
    # What a killed holder left.
    for object in $(node_objects); do rm -f "/dev/shm/$object"; done
    rm -rf "$node"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "==> starting a node in $node"
running=1
"$home/bin/zor"

for queue in LOCALQ DISKQ; do
    echo "==> $queue: put, then get back"
    "$home/bin/zorsample" -q "$queue" -n 3 -s 2000 put
    "$home/bin/zorsample" -q "$queue" -n 3 get
done

echo "==> stopping the node"
"$home/bin/zor" -cstop -y
running=0

# The node's objects go with their last holder, which may still be ending.
for _ in $(seq 50); do
    [ -z "$(node_objects)$(node_pids)" ] && break
    sleep 0.2
done
if [ -n "$(node_pids)" ] || [ -n "$(node_objects)" ]; then
    echo "left behind: processes [$(node_pids | xargs)] objects [$(node_objects | xargs)]" >&2
    exit 1
fi

echo "==> the node's log ($node/log/Pelmorix.sys):"
sed 's/^/    /' "$node/log/Pelmorix.sys"
echo "==> done: the node started, carried 6 messages and stopped; nothing is left behind"
