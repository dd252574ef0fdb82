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
# file messages with a small message's round trips measured meanwhile; gets
# from a queue 10, 20,000 and 100,000 deep (the first and the last 1000) and
# 8, 32 and 64 applications on one node; login and logout cycles; then node to node (scripts/two_nodes.sh: REMOTE sends to LOCAL over TCP on
# 127.0.0.1): 1 KiB messages and one 100 MB file message into the persistent
# queue (a send queue's messages go to persistent queues), beside the local
# road's figures. Every result carries the machine's load average (1 minute)
# at its end: other work on the machine moves these figures.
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
. scripts/two_nodes.sh
home=$(cd "$build" && pwd)
bench=$home/bin/zorbench

node=$(mktemp -d "${TMPDIR:-/tmp}/zorbench.XXXXXX")
mkdir "$node/conf" "$node/log" "$node/msg" "$node/files"
unset ZORSNDFILESDIR ZORRCVFILESDIR
export ZORHOMEDIR=$home ZORCONFDIR=$node/conf ZORLOGDIR=$node/log ZORMSGDIR=$node/msg ZORFILESDIR=$node/files
export ZORIPCNS=zorbench$$x$RANDOM

running=0
pair=0
results=$node/results
cleanup() {
    local rc=$?
    if [ "$running" = 1 ]; then "$home/bin/zor" -cabort -y >/dev/null 2>&1 || true; fi
    if [ "$pair" = 1 ]; then
        on remote zor -cabort -y >/dev/null 2>&1 || true
        on local zor -cabort -y >/dev/null 2>&1 || true
    fi
    rm -f /dev/shm/"$ZORIPCNS"pair*%%*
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
        # The redirection's error goes too: a process may end meanwhile.
        if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "ZORIPCNS=$ZORIPCNS"; then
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

# start_tuned_node <sed script>: a node whose default configuration the
# script changes.
start_tuned_node() {
    sed -e "$1" share/KeshUser.Conf.default >"$node/conf/KeshUser.Conf"
    rm -f "$node"/msg/* "$node"/files/*
    running=1
    "$home/bin/zor" >/dev/null
    kpid=$(kernel_pid)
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
echo "==> login cycles"
run "" login -n "$count"
stop_node

echo "==> pool sizes"
for units in 400 2000 5000 20000; do
    start_node "$units"
    run "@$units" rt -q LOCALQ -p 1 -n "$count" -s 1024
    run "@$units" rt -q LOCALQ -p 8 -n "$count" -s 1024
    stop_node
done

# The request path: gets from a deep queue (the first and the last 1000
# gets of 20,000 and of 100,000 waiting, beside a queue of 10), and 8, 32
# and 64 applications on one node (the same round trips in all, 40 times an
# application's count: with 64 applications a shorter run is mostly its
# ragged end, where the first to finish have left the rest).
request_path_runs() {
    echo "==> deep queue"
    start_tuned_node '/^QueRcvName = LOCALQ/,/^QueSpaceSize/{s/^QueRecordNum = [0-9]*/QueRecordNum = 100010/;s/^QueSpaceSize = [0-9]*/QueSpaceSize = 100010/}'
    local depth apps
    for depth in 10 20000 100000; do run "" deep -q LOCALQ -n "$depth" -s 100; done
    stop_node
    echo "==> many applications"
    start_tuned_node 's/^ProcessNum = [0-9]*/ProcessNum = 72/'
    for apps in 8 32 64; do
        run "@many" rt -q LOCALQ -p "$apps" -n $(((count * 40 + apps - 1) / apps)) -s 1024 -k "$kpid"
    done
    stop_node
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
request_path_runs

echo "==> node to node"
# Queues deep enough for a whole run waiting at once.
two_nodes_make "$node/pair" "${ZORIPCNS}pair" "s/^QueRecordNum = 200/QueRecordNum = 4000/;s/^QueSpaceSize = 1000/QueSpaceSize = 20000/"
pair=1
on local zor >/dev/null
on remote zor >/dev/null
# transfer <label> <send queue> <receive queue> <messages> <bytes> <file 0|1>: the
# getter waits on LOCAL while REMOTE puts; the time is first put to last get.
transfer() {
    local label=$1 out=$node/transfer
    on local zorbench get -q "$3" -n "$4" -f "$6" >"$out.get" &
    local getter=$!
    on remote zorbench put -q "$2" -n "$4" -s "$5" -f "$6" >"$out.put"
    wait "$getter"
    awk -v label="$label" -v n="$4" -v bytes="$5" '
        $1 == "RESULT" { split($3, kv, "="); if ($2 ~ /^put/) start = kv[2]; else end = kv[2] }
        END { s = (end - start) / 1e9; if (s <= 0) exit 1
              printf "RESULT %s rate=%.0f mbps=%.1f secs=%.3f\n", label, n / s, n * bytes / s / 1e6, s }' \
        "$out.put" "$out.get" >>"$results"
}
transfer n2n/DISKQ TOLOCAL DISKQ "$count" 1024 0
transfer n2nfile100MB/DISKQ TOLOCAL DISKQ 1 $((100 << 20)) 1
on remote zor -cstop -y >/dev/null
on local zor -cstop -y >/dev/null
pair=0

. scripts/bench_table.sh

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
printf '%-34s %10s %10s %12s %10s\n' "node to node (REMOTE -> LOCAL)" "msgs/s" "MB/s" "local rt/s" "ratio"
printf '%-34s %10s %10s %12s %10s\n' "1 KiB messages into DISKQ" "$(field n2n/DISKQ rate)" \
    "$(field n2n/DISKQ mbps)" "$(field DISKQ/1 rate)" "$(ratio "$(field n2n/DISKQ rate)" "$(field DISKQ/1 rate)")"
n2nfile=$(field n2nfile100MB/DISKQ mbps)
localfile=$(awk -v g="$(field file100MB/LOCALQ gbps)" 'BEGIN { if (g == "-") print "-"; else printf "%.1f", g * 1000 }')
printf '%-34s %10s %10s %12s %10s\n' "one 100 MB file message" "-" "$n2nfile" "$localfile MB/s" \
    "$(ratio "$n2nfile" "$localfile")"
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

# The request path's table and its targets, beside the POSIX mq floor of the
# same run; each row with the load average (1 minute) at its end.
print_request_path() {
    echo
    printf '%-34s %10s %12s %12s %10s %8s\n' "gets from a queue (memory, 100 B)" "gets/s" "first us" "last us" "last/first" "load"
    local depth apps label
    for depth in 10 20000 100000; do
        label=deep$depth/LOCALQ
        printf '%-34s %10s %12s %12s %10s %8s\n' "$depth waiting" "$(field "$label" rate)" "$(field "$label" first)" \
            "$(field "$label" last)" "$(ratio "$(field "$label" last)" "$(field "$label" first)")" "$(field "$label" load)"
    done
    echo
    printf '%-34s %10s %10s %10s %8s %12s %8s\n' "applications (memory queue)" "rt/s" "p50 us" "p99 us" "kcpu us" "/ 8 apps" "load"
    for apps in 8 32 64; do
        label=LOCALQ/$apps@many
        printf '%-34s %10s %10s %10s %8s %12s %8s\n' "$apps" "$(field "$label" rate)" "$(field "$label" p50)" \
            "$(field "$label" p99)" "$(field "$label" kcpu)" "$(ratio "$(field "$label" rate)" "$(field LOCALQ/8@many rate)")" \
            "$(field "$label" load)"
    done
    echo
    local mq8 local8 disk8 deep10 deep100k
    mq8=$(field mq/8 rate)
    local8=$(field LOCALQ/8 rate)
    disk8=$(field DISKQ/8 rate)
    deep10=$(field deep10/LOCALQ mean)
    deep100k=$(field deep100000/LOCALQ first)
    printf '%-58s %10s %12s %8s\n' "request path target" "measured" "mq floor" "result"
    printf '%-58s %10s %12s %8s\n' "kernel CPU per request <= 10 us, 1 app" "$(field LOCALQ/1 kcpu)" "-" \
        "$(check "$(field LOCALQ/1 kcpu)" "<=" 10)"
    printf '%-58s %10s %12s %8s\n' "kernel CPU per request <= 10 us, 8 apps" "$(field LOCALQ/8 kcpu)" "-" \
        "$(check "$(field LOCALQ/8 kcpu)" "<=" 10)"
    printf '%-58s %10s %12s %8s\n' "8 apps memory queue rt/s >= 0.1 x 8 mq pairs" "$(ratio "$local8" "$mq8")x" "$mq8" \
        "$(check "$(ratio "$local8" "$mq8")" ">=" 0.1)"
    printf '%-58s %10s %12s %8s\n' "8 apps persistent queue >= 0.7 x memory queue" "$(ratio "$disk8" "$local8")x" "-" \
        "$(check "$(ratio "$disk8" "$local8")" ">=" 0.7)"
    printf '%-58s %10s %12s %8s\n' "1 app p50 <= 2 x mq ping-pong p50" "$(ratio "$(field LOCALQ/1 p50)" "$(field mq/1 p50)")x" \
        "$(field mq/1 p50) us" "$(check "$(ratio "$(field LOCALQ/1 p50)" "$(field mq/1 p50)")" "<=" 2)"
    printf '%-58s %10s %12s %8s\n' "1 app p99 <= 10 x mq ping-pong p99" "$(ratio "$(field LOCALQ/1 p99)" "$(field mq/1 p99)")x" \
        "$(field mq/1 p99) us" "$(check "$(ratio "$(field LOCALQ/1 p99)" "$(field mq/1 p99)")" "<=" 10)"
    printf '%-58s %10s %12s %8s\n' "get 100,000 deep (first 1000) <= 2 x get 10 deep" "$(ratio "$deep100k" "$deep10")x" "-" \
        "$(check "$(ratio "$deep100k" "$deep10")" "<=" 2)"
    for apps in 32 64; do
        printf '%-58s %10s %12s %8s\n' "$apps apps rt/s >= 8 apps rt/s" \
            "$(ratio "$(field "LOCALQ/$apps@many" rate)" "$(field LOCALQ/8@many rate)")x" "-" \
            "$(check "$(ratio "$(field "LOCALQ/$apps@many" rate)" "$(field LOCALQ/8@many rate)")" ">=" 1)"
    done
    printf '%-58s %10s %12s %8s\n' "login cycle (attach, login, logout, detach) <= 500 us" \
        "$(field login p50) us" "-" "$(check "$(field login p50)" "<=" 500)"
    echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
}
print_request_path
