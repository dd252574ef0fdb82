#!/usr/bin/env bash
# Benchmark of the node link with the line warmed, printed as one table
# beside its floors measured in the same run: one loopback TCP stream, and
# the receiving node's own persistent round trips.
#
# Builds a Release tree (build-rel; ZOR_BUILD_DIR overrides, ZOR_BUILD_JOBS
# sets the build's jobs) and starts two linked nodes (scripts/two_nodes.sh:
# REMOTE sends to LOCAL's persistent queue over TCP on 127.0.0.1), once with
# the default configuration and once for each send-slot count in
# ZOR_BENCH_SLOTS (default "10 100": QueSndMsgNum of the send queue). Per
# configuration:
#   - the first message put once the line is up, then single messages 5 ms
#     apart (each crosses an idle line): latency from put to get;
#   - 1 KiB, 16 KiB and 64 KiB messages and 10 MB file messages streamed:
#     time from the first put to the last get of a getter already running.
# ZOR_BENCH_COUNT sets the 1 KiB messages (default 4000; the larger ones
# scale down). The link's targets follow, each with its result, for every
# configuration. The machine's load average is printed: other work on the
# machine moves every figure, the ratios less.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_BUILD_DIR:-build-rel}
count=${ZOR_BENCH_COUNT:-4000}
slots=${ZOR_BENCH_SLOTS:-10 100}
jobs=${ZOR_BUILD_JOBS:-$(nproc)}

echo "==> building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOR_SANITIZE=OFF -DZOR_TESTS=OFF -DZOR_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target zor zord zormoni zorstat zorbench >/dev/null
. scripts/two_nodes.sh
export ZORHOMEDIR
ZORHOMEDIR=$(cd "$build" && pwd)
bench=$ZORHOMEDIR/bin/zorbench

top=$(mktemp -d "${TMPDIR:-/tmp}/zorbenchlink.XXXXXX")
unset ZORSNDFILESDIR ZORRCVFILESDIR
ns=zbl$$x$RANDOM
results=$top/results
pair=0
cleanup() {
    local rc=$?
    if [ "$pair" = 1 ]; then
        on remote zor -cabort -y >/dev/null 2>&1 || true
        on local zor -cabort -y >/dev/null 2>&1 || true
    fi
    [ "$rc" = 0 ] || tail -n 20 "$top/pair/remote/log/Pelmorix.sys" >&2 2>/dev/null || true
    rm -f /dev/shm/"$ns"*%%*
    rm -rf "$top"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

echo "==> loopback TCP stream (the floor of a line)"
"$bench" tcp -s $((1 << 30)) >>"$results"

# The line is up when REMOTE's line to LOCAL is logged in (state 2).
wait_line() {
    local tries=0
    until on remote zorstat -Z 1 -m LOCAL 2>/dev/null | grep -q "PeerName=\[LOCAL\], stats=2,"; do
        tries=$((tries + 1))
        [ "$tries" -lt 3000 ] || { echo "the line did not come up" >&2; return 1; }
        sleep 0.01
    done
}

# stream <label> <messages> <bytes> <file 0|1>: the getter waits on LOCAL (logged
# in and waiting) while REMOTE puts; the time is first put to last get.
stream() {
    local label=$1 out=$top/transfer
    on local "$(basename "$bench")" get -q DISKQ -n "$2" -f "$4" >"$out.get" &
    local getter=$!
    sleep 0.5
    on remote "$(basename "$bench")" put -q TOLOCAL -n "$2" -s "$3" -f "$4" >"$out.put"
    wait "$getter"
    awk -v label="$label" -v n="$2" -v bytes="$3" '
        $1 == "RESULT" { split($3, kv, "="); if ($2 ~ /^put/) start = kv[2]; else end = kv[2] }
        END { s = (end - start) / 1e9; if (s <= 0) exit 1
              printf "RESULT %s rate=%.0f mbps=%.1f secs=%.3f\n", label, n / s, n * bytes / s / 1e6, s }' \
        "$out.put" "$out.get" >>"$results"
}

# run_config <label> [QueSndMsgNum]
run_config() {
    local label=$1 msgs=${2:-}
    local edit="s/^QueRecordNum = 200/QueRecordNum = 5000/;s/^QueSpaceSize = 1000/QueSpaceSize = 60000/"
    [ -z "$msgs" ] || edit="$edit
/^QueSndName = TOLOCAL/a QueSndMsgNum = $msgs"
    echo "==> node to node, $label"
    two_nodes_make "$top/pair" "$ns$label" "$edit"
    pair=1
    on local zor >/dev/null
    on remote zor >/dev/null
    wait_line
    # The first message once the line is up, then single messages on an idle line.
    on local "$(basename "$bench")" stampget -q DISKQ -n 201 | sed "s/^RESULT \([^ ]*\)/RESULT \1@$label/" >>"$results" &
    local getter=$!
    on remote "$(basename "$bench")" stampput -q TOLOCAL -n 201 -g 5000
    wait "$getter"
    stream "1k@$label" "$count" 1024 0
    stream "16k@$label" $((count / 8)) $((16 << 10)) 0
    stream "64k@$label" $((count / 20)) $((64 << 10)) 0
    stream "10MB@$label" 5 $((10 << 20)) 1
    if [ "$label" = default ]; then
        on local "$(basename "$bench")" rt -q DISKQ -p 1 -n 500 -s 1024 >/dev/null # warm
        on local "$(basename "$bench")" rt -q DISKQ -p 1 -n 2000 -s 1024 >>"$results"
    fi
    on remote zor -cstop -y >/dev/null
    on local zor -cstop -y >/dev/null
    pair=0
}

run_config default
for n in $slots; do run_config "slots$n" "$n"; done

. scripts/bench_table.sh
ms() { awk -v us="$1" 'BEGIN { if (us == "-") print "-"; else printf "%.1f", us / 1000 }'; }

tcp=$(field tcp mbps)
localrt=$(field DISKQ/1 rate)
echo
echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "loopback TCP stream: $tcp MB/s; LOCAL's own persistent round trips (1 app): $localrt rt/s"
echo
printf '%-12s %9s %9s %9s %10s %10s %10s %9s %9s %10s %8s\n' "config" "first ms" "p50 ms" "p99 ms" "1k msg/s" \
    "16k msg/s" "64k msg/s" "16k/1k" "64k/1k" "10MB MB/s" "/tcp"
for label in default $(for n in $slots; do echo "slots$n"; done); do
    printf '%-12s %9s %9s %9s %10s %10s %10s %9s %9s %10s %8s\n' "$label" \
        "$(ms "$(field "stamp/DISKQ@$label" first)")" "$(ms "$(field "stamp/DISKQ@$label" p50)")" \
        "$(ms "$(field "stamp/DISKQ@$label" p99)")" "$(field "1k@$label" rate)" "$(field "16k@$label" rate)" \
        "$(field "64k@$label" rate)" "$(ratio "$(field "16k@$label" rate)" "$(field "1k@$label" rate)")" \
        "$(ratio "$(field "64k@$label" rate)" "$(field "1k@$label" rate)")" "$(field "10MB@$label" mbps)" \
        "$(ratio "$(field "10MB@$label" mbps)" "$tcp")"
done
lower() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-") print "-"; else print (a + 0 < b + 0) ? a : b }'; }
target() {  # target <text> <value> <unit> <op> <limit>
    printf '%-66s %10s %8s\n' "$1" "$2$3" "$(check "$2" "$4" "$5")"
}

echo
printf '%-66s %10s %8s\n' "target" "measured" "result"
for label in default $(for n in $slots; do echo "slots$n"; done); do
    target "first message after the line comes up < 100 ms ($label)" \
        "$(ms "$(field "stamp/DISKQ@$label" first)")" " ms" "<" 100
    target "one message across an idle line p50 <= 2 ms ($label)" "$(ms "$(field "stamp/DISKQ@$label" p50)")" " ms" "<=" 2
    target "1 KiB stream >= 3 x LOCAL's persistent round trips ($label)" \
        "$(ratio "$(field "1k@$label" rate)" "$localrt" 3)" "x" ">=" 3
    [ "$label" = default ] || target "1 KiB stream, $label / default (not below 1)" \
        "$(ratio "$(field "1k@$label" rate)" "$(field 1k@default rate)" 3)" "x" ">=" 1
    target "16-64 KiB stream >= 1/3 of the 1 KiB rate, lower ($label)" \
        "$(lower "$(ratio "$(field "16k@$label" rate)" "$(field "1k@$label" rate)" 3)" \
                 "$(ratio "$(field "64k@$label" rate)" "$(field "1k@$label" rate)" 3)")" "x" ">=" 0.33334
    target "10 MB files >= 50 % of the loopback TCP stream ($label)" \
        "$(ratio "$(field "10MB@$label" mbps)" "$tcp" 3)" "x" ">=" 0.5
done
