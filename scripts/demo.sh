#!/usr/bin/env bash
# Builds the system and runs its real job on the built-in configurations:
# node LOCAL (share/KeshUser.Conf.default) and node REMOTE
# (share/KeshUser.Conf.remote), linked over TCP on 127.0.0.1 with ports
# picked free (scripts/two_nodes.sh). Starts both in a temporary directory,
# puts messages on REMOTE's send queue TOLOCAL for LOCAL's persistent queue
# DISKQ (small ones of one block and larger ones of many), gets them on
# LOCAL, and stops both. Exits 0 only when all of
# that worked and nothing of either node is left running or in /dev/shm.
# The build directory is build (ZOR_BUILD_DIR overrides); ZOR_BUILD_JOBS
# sets the build's jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_BUILD_DIR:-build}
jobs=${ZOR_BUILD_JOBS:-$(nproc)}

echo "==> building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_SANITIZE=OFF -DZOR_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

unset ZORSNDFILESDIR ZORRCVFILESDIR
export ZORHOMEDIR
ZORHOMEDIR=$(cd "$build" && pwd)
. scripts/two_nodes.sh
top=$(mktemp -d "${TMPDIR:-/tmp}/zordemo.XXXXXX")
namespace=zordemo$$x$RANDOM
two_nodes_make "$top" "$namespace"

# Programs of the demo's nodes: those of ours that carry one of their namespaces.
node_pids() {
    local env pid
    for env in /proc/[0-9]*/environ; do
        pid=${env#/proc/}
        pid=${pid%/environ}
        case $(cat "/proc/$pid/comm" 2>/dev/null) in
        zor | zord | zormoni | zorsample) ;;
        *) continue ;;
        esac
        # A process may end between the scan and the read: the shell's own
        # redirection error must go to /dev/null too, so it is opened first.
        if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qE "^ZORIPCNS=${namespace}(local|remote)$"; then echo "$pid"; fi
    done
}
node_objects() { ls /dev/shm 2>/dev/null | grep -E "^${namespace}(local|remote)%%" || true; }

started=""
cleanup() {
    local rc=$? n
    if [ -n "$started" ]; then
        echo "==> failed; stopping the nodes" >&2
        for n in $started; do on "$n" zor -cabort -y >/dev/null 2>&1 || true; done
        sleep 1
        for pid in $(node_pids); do kill -KILL "$pid" 2>/dev/null || true; done
        for n in local remote; do
            if [ -f "$top/$n/log/Pelmorix.sys" ]; then
                echo "--- the log of $n:" >&2
                tail -n 20 "$top/$n/log/Pelmorix.sys" >&2
            fi
        done
    fi
    # What a killed holder left.
    for object in $(node_objects); do rm -f "/dev/shm/$object"; done
    rm -rf "$top"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "==> starting LOCAL (port $local_port) and REMOTE (port $remote_port) in $top"
started="local"
on local zor
started="local remote"
on remote zor

for size in 2000 50000; do
    echo "==> put 3 messages of $size bytes on REMOTE's TOLOCAL, get them from LOCAL's DISKQ"
    on remote zorsample -q TOLOCAL -n 3 -s "$size" put
    on local zorsample -q DISKQ -n 3 -w 60 get
done

echo "==> stopping both nodes"
on remote zor -cstop -y
started="local"
on local zor -cstop -y
started=""

# The nodes' objects go with their last holder, which may still be ending.
for _ in $(seq 50); do
    [ -z "$(node_objects)$(node_pids)" ] && break
    sleep 0.2
done
if [ -n "$(node_pids)" ] || [ -n "$(node_objects)" ]; then
    echo "left behind: processes [$(node_pids | xargs)] objects [$(node_objects | xargs)]" >&2
    exit 1
fi

for n in local remote; do
    echo "==> the log of $n ($top/$n/log/Pelmorix.sys):"
    sed 's/^/    /' "$top/$n/log/Pelmorix.sys"
done
echo "==> done: REMOTE carried 6 messages to LOCAL over their line; both stopped, nothing is left behind"
