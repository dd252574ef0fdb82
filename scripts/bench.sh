#!/usr/bin/env bash
# Benchmark of the local road, printed as one table beside the floor of
# local IPC measured in the same run (POSIX message-queue ping-pong).
#
# Builds a Release tree (build-rel; ZOR_BUILD_DIR overrides, ZOR_BUILD_JOBS
# sets the build's jobs), starts nodes from the built-in default
# configuration in a temporary directory, and runs zorbench: put+get round
# trips of 1 KiB messages with 1 and 8 applications on the memory queue
# LOCALQ and the persistent queue DISKQ (with the kernel's CPU time per
# request), the same with pools of 400 to 20,000 units, and 1 MB and 100 MB
# file messages with a small message's round trips measured meanwhile.
# ZOR_BENCH_COUNT sets the round trips of each application (default 2000).
# Nodes are stopped and the directory removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_BUILD_DIR:-build-rel}
count=${ZOR_BENCH_COUNT:-2000}
jobs=${ZOR_BUILD_JOBS:-$(nproc)}

echo "==> building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOR_SANITIZE=OFF -DZOR_TESTS=OFF -DZOR_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target zor zord zormoni zorbench >/dev/null
home=$(cd "$build" && pwd)
bench=$home/bin/zorbench

node=$(mktemp -d "${TMPDIR:-/tmp}/zorbench.XXXXXX")
mkdir "$node/conf" "$node/log" "$node/msg" "$node/files"
unset ZORSNDFILESDIR ZORRCVFILESDIR
export ZORHOMEDIR=$home ZORCONFDIR=$node/conf ZORLOGDIR=$node/log ZORMSGDIR=$node/msg ZORFILESDIR=$node/files
export ZORIPCNS=zorbench$$x$RANDOM

running=0
results=$node/results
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

# The kernel of this run's node: the zord whose environment has our namespace.
kernel_pid() {
    local pid
    for pid in $(pgrep -x zord); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "ZORIPCNS=$ZORIPCNS"; then
            echo "$pid"
            return
        fi
    done
    echo 0
}

# start_node <units of each buffer pool>
start_node() {
    sed -e "s/^SendBufferNum = [0-9]*/SendBufferNum = $1/" -e "s/^RecvBufferNum = [0-9]*/RecvBufferNum = $1/" \
        share/KeshUser.Conf.default >"$node/conf/KeshUser.Conf"
    rm -f "$node"/msg/* "$node"/files/*
    running=1
    "$home/bin/zor" >/dev/null
    kpid=$(kernel_pid)
}

stop_node() {
    "$home/bin/zor" -cstop -y >/dev/null
    running=0
}

run() {  # run <label suffix> zorbench arguments...
    local suffix=$1
    shift
    "$bench" "$@" | sed -n "s/^RESULT \([^ ]*\)/RESULT \1$suffix/p" | tee -a "$results" >/dev/null
}

echo "==> POSIX message-queue ping-pong (the floor)"
run "" mq -p 1 -n "$count" -s 1024
run "" mq -p 8 -n "$count" -s 1024

echo "==> round trips through the node"
start_node 400
for queue in LOCALQ DISKQ; do
    for apps in 1 8; do run "" rt -q "$queue" -p "$apps" -n "$count" -s 1024 -k "$kpid"; done
done
echo "==> file messages"
run "" file -q LOCALQ -n 20 -s $((1 << 20)) -k "$kpid"
run "" file -q LOCALQ -n 5 -s $((100 << 20)) -k "$kpid"
stop_node

echo "==> pool sizes"
for units in 400 2000 5000 20000; do
    start_node "$units"
    run "@$units" rt -q LOCALQ -p 1 -n "$count" -s 1024
    run "@$units" rt -q LOCALQ -p 8 -n "$count" -s 1024
    stop_node
done

# field <label> <key>: a value of a RESULT line, or "-".
field() {
    awk -v label="$1" -v key="$2" '$1 == "RESULT" && $2 == label {
        for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) { print kv[2]; found = 1 } } }
        END { if (!found) print "-" }' "$results"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
check() {  # check <value> <op> <limit>: "met" or "NOT met"
    awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
        if (v == "-") { print "-"; exit }
        ok = (op == "<=") ? v + 0 <= l + 0 : (op == ">=") ? v + 0 >= l + 0 : v + 0 < l + 0
        print ok ? "met" : "NOT met" }'
}

echo
printf '%-34s %10s %10s %10s %10s %8s %8s\n' "round trips of 1 KiB" "rt/s" "p50 us" "p99 us" "mean us" ">1ms %" "kcpu us"
for label in mq/1 LOCALQ/1 DISKQ/1 mq/8 LOCALQ/8 DISKQ/8; do
    case $label in
        mq/*) name="POSIX mq ping-pong, ${label#mq/} pair(s)" ;;
        LOCALQ/*) name="memory queue, ${label#*/} app(s)" ;;
        DISKQ/*) name="persistent queue, ${label#*/} app(s)" ;;
    esac
    printf '%-34s %10s %10s %10s %10s %8s %8s\n' "$name" "$(field "$label" rate)" "$(field "$label" p50)" \
        "$(field "$label" p99)" "$(field "$label" mean)" "$(field "$label" over1ms)" "$(field "$label" kcpu)"
done
echo
printf '%-34s %10s %10s %10s\n' "pool units (memory queue)" "1 app rt/s" "8 apps rt/s" "1 app / 400"
for units in 400 2000 5000 20000; do
    printf '%-34s %10s %10s %10s\n' "$units" "$(field "LOCALQ/1@$units" rate)" "$(field "LOCALQ/8@$units" rate)" \
        "$(ratio "$(field "LOCALQ/1@$units" rate)" "$(field "LOCALQ/1@400" rate)")"
done
echo
printf '%-34s %10s %10s %14s\n' "file messages (memory queue)" "GB/s" "mean ms" "small p99 us"
for size in 1 100; do
    printf '%-34s %10s %10s %14s\n' "$size MB, copied" "$(field "file${size}MB/LOCALQ" gbps)" \
        "$(awk -v m="$(field "file${size}MB/LOCALQ" mean)" 'BEGIN { if (m == "-") print "-"; else printf "%.1f", m / 1000 }')" \
        "$(field "small-during-file${size}MB/LOCALQ" p99)"
done
echo
p50r=$(ratio "$(field LOCALQ/1 p50)" "$(field mq/1 p50)")
p99r=$(ratio "$(field LOCALQ/1 p99)" "$(field mq/1 p99)")
poolr=$(ratio "$(field LOCALQ/1@20000 rate)" "$(field LOCALQ/1@400 rate)")
printf '%-58s %10s %8s\n' "target" "measured" "result"
printf '%-58s %10s %8s\n' "1 app memory queue p50 <= 2 x POSIX mq p50" "${p50r}x" "$(check "$p50r" "<=" 2)"
printf '%-58s %10s %8s\n' "1 app memory queue p99 <= 10 x POSIX mq p99" "${p99r}x" "$(check "$p99r" "<=" 10)"
printf '%-58s %10s %8s\n' "8 apps memory queue >= 100,000 rt/s" "$(field LOCALQ/8 rate)" "$(check "$(field LOCALQ/8 rate)" ">=" 100000)"
printf '%-58s %10s %8s\n' "8 apps persistent queue >= 60,000 rt/s" "$(field DISKQ/8 rate)" "$(check "$(field DISKQ/8 rate)" ">=" 60000)"
printf '%-58s %10s %8s\n' "rt/s at 20,000 pool units within 10 % of 400" "$poolr" "$(check "$poolr" ">=" 0.9)"
printf '%-58s %10s %8s\n' "100 MB file message >= 3 GB/s" "$(field file100MB/LOCALQ gbps)" "$(check "$(field file100MB/LOCALQ gbps)" ">=" 3)"
printf '%-58s %10s %8s\n' "small message p99 while it moves < 1 ms (us)" "$(field small-during-file100MB/LOCALQ p99)" \
    "$(check "$(field small-during-file100MB/LOCALQ p99)" "<" 1000)"
