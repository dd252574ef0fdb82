#!/usr/bin/env bash
# Benchmark of the local road, printed as tables beside the floors measured
# in the same run: a POSIX message-queue ping-pong (the floor of local IPC)
# and a server that does no work and wakes its sleeping requester with the
# node's own events (the floor of the node's design), also with requests
# 50 us apart (the server then sleeps between them, as the kernel does
# between an application's calls).
#
# Builds a Release tree (build-rel; ZOR_BUILD_DIR overrides, ZOR_BUILD_JOBS
# sets the build's jobs), starts nodes from the built-in default
# configuration in a temporary directory, and runs zorbench:
#   - the floors with 1 and 8 pairs or clients, and put+get round trips of
#     1 KiB messages with 1 and 8 applications on the memory queue LOCALQ
#     and the persistent queue DISKQ, with the kernel's CPU time per
#     request, set against the wake floor's CPU per request;
#   - 8, 32 and 64 applications on one node, and 8 with 60 getters waiting
#     meanwhile for names nobody puts;
#   - a get by name behind 100,000 messages of other names against a plain
#     get from a queue 10 deep; an idle node's kernel CPU and wake-ups with
#     100,000 messages waiting and with none; gets from a queue 10 and
#     100,000 deep by a getter warmed up first (the mean and the median of
#     the first and of the last 1000);
#   - file messages of 1 MB and 100 MB, login cycles, and pools of 400 to
#     20,000 units.
# The floors and round trips run for ZOR_BENCH_SECONDS each (default 2; an
# idle node is watched three times that), every row ZOR_BENCH_ROUNDS times
# (default 3), the rows of a comparison in turn in the same minutes.
# ZOR_BENCH_COUNT sets the login cycles (default 2000). Each row prints its
# minimum, median and maximum, the machine's load average and the kernel's
# run-queue wait (scripts/bench_table.sh); a target is "met" only by its
# median. Other work on the machine moves every figure: on a loaded machine
# the tables measure the load as much as the node.
# Node-to-node figures are scripts/bench_link.sh's.
# Nodes are stopped and the directory removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_BUILD_DIR:-build-rel}
count=${ZOR_BENCH_COUNT:-2000}
jobs=${ZOR_BUILD_JOBS:-$(nproc)}
seconds=${ZOR_BENCH_SECONDS:-2}
# The paced wake floor's clients work this long between two requests, as an
# application does between its calls: past the server's spin, so that the
# server sleeps and is woken for each request, as the kernel is.
pace_us=50
ms=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 }')
idle_seconds=$(awk -v s="$seconds" 'BEGIN { print s * 3 }')

echo "==> building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOR_SANITIZE=OFF -DZOR_TESTS=OFF -DZOR_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target zor zord zormoni zorbench >/dev/null
. scripts/bench_table.sh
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

# The kernel of this run's node.
kernel_pid() { zord_of_namespace "$ZORIPCNS"; }

# start_node <units of each buffer pool>
start_node() {
    start_tuned_node "s/^SendBufferNum = [0-9]*/SendBufferNum = $1/;s/^RecvBufferNum = [0-9]*/RecvBufferNum = $1/"
}

# start_tuned_node <sed script>: a node whose default configuration the
# script changes.
start_tuned_node() {
    sed -e "$1" share/KeshUser.Conf.default >"$node/conf/KeshUser.Conf"
    rm -f "$node"/msg/* "$node"/files/*
    running=1
    "$home/bin/zor" >/dev/null
    kpid=$(kernel_pid)
    kernels=$kpid
}

stop_node() {
    "$home/bin/zor" -cstop -y >/dev/null
    running=0
    kernels=""
}

zb() { "$bench" "$@"; }

# idle_round <label> <round>: the kernel's CPU (us per second) and the
# times it was put on a CPU (per second) while nothing asks anything.
idle_round() {
    local before after waits
    waits=$(kernel_waits | tr '\n' ' ')
    before=$(awk '{ cpu += $1; runs += $3 } END { printf "%.0f %.0f\n", cpu, runs }' /proc/"$kpid"/task/*/schedstat)
    sleep "$idle_seconds"
    after=$(awk '{ cpu += $1; runs += $3 } END { printf "%.0f %.0f\n", cpu, runs }' /proc/"$kpid"/task/*/schedstat)
    record "$1" "$2" "$(awk -v b="$before" -v a="$after" -v s="$idle_seconds" 'BEGIN {
        split(b, x, " "); split(a, y, " ")
        printf "cpu=%.1f wakes=%.1f", (y[1] - x[1]) / 1000 / s, (y[2] - x[2]) / s }')" "$waits" "$(kernel_waits | tr '\n' ' ')"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
echo "rounds: $rounds; floors and round trips: $seconds s each"

echo "==> floors and round trips through the node"
start_node 400
for r in $(seq "$rounds"); do
    for apps in 1 8; do
        measure "mq/$apps" "$r" zb mq -p "$apps" -t "$ms" -s 1024
        measure "wake/$apps" "$r" zb wake -p "$apps" -t "$ms"
        measure "wakepaced/$apps" "$r" zb wake -p "$apps" -t "$ms" -g "$pace_us"
        for queue in LOCALQ DISKQ; do
            measure "$queue/$apps" "$r" zb rt -q "$queue" -p "$apps" -t "$ms" -s 1024 -k "$kpid"
        done
    done
done
echo "==> file messages and login cycles"
for r in $(seq "$rounds"); do
    measure "file1MB small1MB" "$r" zb file -q LOCALQ -n 20 -s $((1 << 20)) -k "$kpid"
    measure "file100MB small100MB" "$r" zb file -q LOCALQ -n 3 -s $((100 << 20)) -k "$kpid"
    measure login "$r" zb login -n "$count"
done
stop_node

echo "==> pool sizes"
for units in 400 2000 5000 20000; do
    start_node "$units"
    for r in $(seq "$rounds"); do
        for apps in 1 8; do measure "LOCALQ/$apps@$units" "$r" zb rt -q LOCALQ -p "$apps" -t "$ms" -s 1024; done
    done
    stop_node
done

echo "==> many applications, and getters waiting for names nobody puts"
start_tuned_node 's/^ProcessNum = [0-9]*/ProcessNum = 72/'
for r in $(seq "$rounds"); do
    measure "LOCALQ/8@many" "$r" zb rt -q LOCALQ -p 8 -t "$ms" -s 1024 -k "$kpid"
    measure "LOCALQ/8+60waiting" "$r" zb rt -q LOCALQ -p 8 -w 60 -t "$ms" -s 1024 -k "$kpid"
    for apps in 32 64; do measure "LOCALQ/$apps@many" "$r" zb rt -q LOCALQ -p "$apps" -t "$ms" -s 1024 -k "$kpid"; done
done
stop_node

echo "==> selective gets, an idle node and deep queues"
start_tuned_node '/^QueRcvName = LOCALQ/,/^QueSpaceSize/{s/^QueRecordNum = [0-9]*/QueRecordNum = 100010/;s/^QueSpaceSize = [0-9]*/QueSpaceSize = 100010/}'
for r in $(seq "$rounds"); do idle_round idle/none "$r"; done
zb fill -q LOCALQ -n 10 -s 100
for r in $(seq "$rounds"); do measure sel/plain10 "$r" zb sel -q LOCALQ -t "$ms" -s 100 -k "$kpid"; done
zb clear -q LOCALQ
zb fill -q LOCALQ -m zorbench-other -n 100000 -s 100
for r in $(seq "$rounds"); do
    measure sel/name100000 "$r" zb sel -q LOCALQ -m zorbench-mine -t "$ms" -s 100 -k "$kpid"
    idle_round idle/100000 "$r"
done
zb clear -q LOCALQ
for r in $(seq "$rounds"); do
    for depth in 10 100000; do measure "deep$depth" "$r" zb deep -q LOCALQ -n "$depth" -s 100; done
done
stop_node

# --- the tables ---------------------------------------------------------------

# A row of a key over rounds: line <text> <label> <key> [<target text> <op> <limit>]
line() { values "$2" "$3" | row "$1" "${4:--}" "${5:-}" "${6:-}" "$2"; }
# A row of a ratio taken round by round: pair <text> <label a> <key a> <label b> <key b> [target op limit]
pair() { ratios "$2" "$3" "$4" "$5" | row "$1" "${6:--}" "${7:-}" "${8:-}" "$2" "$4"; }

table_header "floors (1 KiB; rt/s, server CPU us per request)"
for apps in 1 8; do
    line "POSIX mq ping-pong, $apps pair(s), rt/s" "mq/$apps" rate
    line "POSIX mq ping-pong, $apps pair(s), p50 us" "mq/$apps" p50
    line "wake floor, $apps client(s), rt/s" "wake/$apps" rate
    line "wake floor, $apps client(s), server CPU us per request" "wake/$apps" cpu
    line "wake floor, requests $pace_us us apart, $apps client(s), rt/s" "wakepaced/$apps" rate
    line "wake floor, requests $pace_us us apart, $apps client(s), server CPU us" "wakepaced/$apps" cpu
done

table_header "round trips of 1 KiB through the node"
for apps in 1 8; do
    for queue in LOCALQ DISKQ; do
        name=$([ "$queue" = LOCALQ ] && echo "memory queue" || echo "persistent queue")
        line "$name, $apps app(s), rt/s" "$queue/$apps" rate
        line "$name, $apps app(s), p50 us" "$queue/$apps" p50
        line "$name, $apps app(s), p99 us" "$queue/$apps" p99
        line "$name, $apps app(s), kernel CPU us per request" "$queue/$apps" kcpu
    done
done

table_header "the kernel against the floors (round by round)"
pair "kernel CPU per request / wake floor's, 1 app" LOCALQ/1 kcpu wake/1 cpu "<= 1.5x" "<=" 1.5
pair "kernel CPU per request / wake floor's, 8 apps" LOCALQ/8 kcpu wake/8 cpu "<= 1.5x" "<=" 1.5
pair "kernel CPU per request / paced wake floor's, 1 app" LOCALQ/1 kcpu wakepaced/1 cpu "<= 1.5x" "<=" 1.5
pair "kernel CPU per request / paced wake floor's, 8 apps" LOCALQ/8 kcpu wakepaced/8 cpu "<= 1.5x" "<=" 1.5
line "kernel CPU per request, 1 app (us)" LOCALQ/1 kcpu "<= 10 us" "<=" 10
line "kernel CPU per request, 8 apps (us)" LOCALQ/8 kcpu "<= 10 us" "<=" 10
pair "1 app memory queue p50 / mq ping-pong p50" LOCALQ/1 p50 mq/1 p50 "<= 2x" "<=" 2
pair "1 app memory queue p99 / mq ping-pong p99" LOCALQ/1 p99 mq/1 p99 "<= 10x" "<=" 10
pair "8 apps memory queue rt/s / 8 mq pairs' rt/s" LOCALQ/8 rate mq/8 rate ">= 0.1x" ">=" 0.1
line "8 apps memory queue rt/s" LOCALQ/8 rate ">= 100,000" ">=" 100000
line "8 apps persistent queue rt/s" DISKQ/8 rate ">= 60,000" ">=" 60000
pair "8 apps persistent / memory queue rt/s" DISKQ/8 rate LOCALQ/8 rate ">= 0.7x" ">=" 0.7

table_header "many applications (memory queue, rt/s)"
for apps in 8 32 64; do line "$apps apps" "LOCALQ/$apps@many" rate; done
line "8 apps with 60 getters waiting for other names" LOCALQ/8+60waiting rate
line "8 apps with 60 waiting, kernel CPU us per request" LOCALQ/8+60waiting kcpu
line "8 apps without, kernel CPU us per request" LOCALQ/8@many kcpu
pair "8 apps rt/s, with 60 waiting / without" LOCALQ/8+60waiting rate LOCALQ/8@many rate "within 10 %" within 0.1
for apps in 32 64; do pair "$apps apps rt/s / 8 apps rt/s" "LOCALQ/$apps@many" rate LOCALQ/8@many rate ">= 1x" ">=" 1; done

table_header "gets from a queue (memory, 100 B)"
line "plain get, 10 waiting, mean us" sel/plain10 mean
line "get by name behind 100,000 of other names, mean us" sel/name100000 mean
line "get by name behind 100,000, kernel CPU us per request" sel/name100000 kcpu
line "plain get, 10 waiting, kernel CPU us per request" sel/plain10 kcpu
values sel/name100000 mean | awk -v b="$(field sel/plain10 mean)" '$1 != "" && b != "-" && b > 0 { printf "%.4f\n", $1 / b }' |
    row "get by name behind 100,000 / plain get 10 deep's median" "<= 2x" "<=" 2 sel/name100000 sel/plain10
for depth in 10 100000; do
    line "$depth waiting: the first 1000 gets, mean us" "deep$depth" first
    line "$depth waiting: the last 1000 gets, mean us" "deep$depth" last
    line "$depth waiting: the first 1000 gets, median us" "deep$depth" first50
    line "$depth waiting: the last 1000 gets, median us" "deep$depth" last50
done
pair "100,000 waiting: first 1000 / last 1000 (means)" deep100000 first deep100000 last "<= 1.1x" "<=" 1.1
pair "100,000 waiting: first 1000 / last 1000 (medians)" deep100000 first50 deep100000 last50 "<= 1.1x" "<=" 1.1
# The same, with no depth to pay for: what is left of warm-up and noise.
pair "10 waiting: first 1000 / last 1000 (means)" deep10 first deep10 last
pair "10 waiting: first 1000 / last 1000 (medians)" deep10 first50 deep10 last50
pair "100,000 waiting (first 1000) / 10 waiting" deep100000 first deep10 mean "<= 2x" "<=" 2
line "idle node, no message waiting: kernel CPU us/s" idle/none cpu
line "idle node, no message waiting: kernel runs/s" idle/none wakes
line "idle node, 100,000 waiting: kernel CPU us/s" idle/100000 cpu
line "idle node, 100,000 waiting: kernel runs/s" idle/100000 wakes
values idle/100000 cpu | awk -v b="$(field idle/none cpu)" '$1 != "" && b != "-" && b > 0 { printf "%.4f\n", $1 / b }' |
    row "idle kernel CPU, 100,000 waiting / none's median" "<= 1.1x" "<=" 1.1 idle/100000 idle/none

table_header "pool units (memory queue, rt/s)"
for units in 400 2000 5000 20000; do
    line "$units units, 1 app" "LOCALQ/1@$units" rate
    line "$units units, 8 apps" "LOCALQ/8@$units" rate
done
values LOCALQ/1@20000 rate | awk -v b="$(field LOCALQ/1@400 rate)" '$1 != "" && b != "-" && b > 0 { printf "%.4f\n", $1 / b }' |
    row "1 app rt/s at 20,000 units / 400 units' median" "within 10 %" within 0.1 LOCALQ/1@20000 LOCALQ/1@400

table_header "file messages (memory queue) and logins"
for size in 1 100; do
    line "$size MB, copied, GB/s" "file${size}MB" gbps
    line "small message p99 while $size MB move, us" "small${size}MB" p99
done
line "100 MB file message, GB/s" file100MB gbps ">= 3" ">=" 3
line "small message p99 while 100 MB move (us)" small100MB p99 "< 1000" "<" 1000
line "login cycle (attach, login, logout, detach) p50 us" login p50 "<= 500" "<=" 500
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
