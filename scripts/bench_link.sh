#!/usr/bin/env bash
# Benchmark of the node link, printed as tables beside its floors measured
# in the same run: a loopback TCP stream, and the receiving node's own
# persistent round trips.
#
# Builds a Release tree (build-rel; ZOR_BUILD_DIR overrides, ZOR_BUILD_JOBS
# sets the build's jobs) and starts two linked nodes (scripts/two_nodes.sh:
# REMOTE sends to LOCAL's persistent queue over TCP on 127.0.0.1), a pair
# with the default configuration and one for each send-slot count in
# ZOR_BENCH_SLOTS (default "10 100": QueSndMsgNum of the send queue). The
# configurations take turns round by round; each round of a configuration
# starts its LOCAL, so that its line comes up:
#   - the first message put once the line is up, then single messages 5 ms
#     apart (each crosses an idle line): latency from put to get;
#   - 1 KiB, 16 KiB and 64 KiB messages and 10 MB file messages streamed
#     (time from the first put to the last get of getters already waiting;
#     a putter that finds its send queue full puts again a moment later, so
#     a stream may be longer than the queues hold), 1 KiB and 64 KiB also by
#     four putters to four getters at once;
#   - LOCAL's own persistent round trips (one application).
# Then, with the line down, the sending kernel's CPU per 64 KiB put to its
# persistent send queue, and the part of it in system calls, beside its
# floor (the message's data and descriptor
# written by one process, and the CPU per request of the wake floor whose
# server sleeps between requests); and 3,000 messages waiting on a send queue of 1000
# slots cross a new line to a peer that keeps the history of 100: time
# from the line coming up to the last get, in order and once, and the log
# lines the two nodes write meanwhile, on the first line and after LOCAL
# starts again.
# ZOR_BENCH_COUNT sets the 1 KiB messages of a stream (default 20000, a
# stream of over a second; the larger ones a quarter of that, 10 MB files
# five), ZOR_BENCH_SECONDS the floors' time (default 2),
# ZOR_BENCH_ROUNDS the rounds of every row (default 3). Each row prints its
# minimum, median and maximum, the machine's load average and the kernels'
# run-queue waits, sending node's first (scripts/bench_table.sh); a target is
# "met" only by its median. Other work on the machine moves every figure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_BUILD_DIR:-build-rel}
count=${ZOR_BENCH_COUNT:-20000}
slots=${ZOR_BENCH_SLOTS:-10 100}
jobs=${ZOR_BUILD_JOBS:-$(nproc)}
seconds=${ZOR_BENCH_SECONDS:-2}
ms=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 }')

echo "==> building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOR_SANITIZE=OFF -DZOR_TESTS=OFF -DZOR_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target zor zord zormoni zorstat zorbench >/dev/null
. scripts/two_nodes.sh
. scripts/bench_table.sh
export ZORHOMEDIR
ZORHOMEDIR=$(cd "$build" && pwd)
bench=$(basename "$ZORHOMEDIR/bin/zorbench")

top=$(mktemp -d "${TMPDIR:-/tmp}/zorbenchlink.XXXXXX")
unset ZORSNDFILESDIR ZORRCVFILESDIR
ns=zbl$$x$RANDOM
results=$top/results
pair=0
# The configurations' node pairs made so far (use_pair).
made_pairs=""
abort_pair() {
    on remote zor -cabort -y >/dev/null 2>&1 || true
    on local zor -cabort -y >/dev/null 2>&1 || true
}
cleanup() {
    local rc=$? label
    [ "$pair" = 0 ] || abort_pair
    [ "$rc" = 0 ] || tail -n 20 "$two_nodes_top/remote/log/Pelmorix.sys" >&2 2>/dev/null || true
    # A pair's folders are all an abort needs: the exit trap looks up no
    # kernel (a lookup's function ended the trap's shell after a signal).
    for label in $made_pairs; do
        pair_of "$label"
        abort_pair
    done
    rm -f /dev/shm/"$ns"*%%*
    rm -rf "$top"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The kernel of a node.
kernel_of() { zord_of_namespace "$two_nodes_ns$1"; }

# start <local|remote>, stop <local|remote>; kernels lists the running
# kernels, REMOTE's (the sender's) first.
start() {
    pair=1
    on "$1" zor >/dev/null
    eval "${1}_kernel=\$(kernel_of $1)"
    kernels="${remote_kernel:-} ${local_kernel:-}"
}
stop() {
    on "$1" zor -cstop -y >/dev/null
    eval "${1}_kernel="
    kernels="${remote_kernel:-} ${local_kernel:-}"
}
stop_pair() {
    [ -z "${remote_kernel:-}" ] || stop remote
    [ -z "${local_kernel:-}" ] || stop local
    pair=0
}

now_ns() { date +%s%N; }

# The line is up when REMOTE's line to LOCAL is logged in (state 2); then
# prints the time.
wait_line() {
    local tries=0
    until on remote zorstat -Z 1 -m LOCAL 2>/dev/null | grep -q "PeerName=\[LOCAL\], stats=2,"; do
        tries=$((tries + 1))
        [ "$tries" -lt 3000 ] || { echo "the line did not come up" >&2; return 1; }
        sleep 0.01
    done
    now_ns
}

# The lines both nodes' logs hold, but those of zorstat (program 5), which
# the watch for the line writes; with "warnings", those above information.
log_lines() {
    cat "$two_nodes_top"/*/log/* 2>/dev/null | awk -F'|' -v only="${1:-}" '
        $2 != "5" && (only != "warnings" || $0 ~ /^[WEF] /) { n++ } END { print n + 0 }'
}

# stream <label> <round> <messages> <bytes> <file 0|1> <putters and getters>:
# the getters wait on LOCAL while REMOTE's putters put; the time is first put
# to last get.
stream() {
    local label=$1 round=$2 n=$3 bytes=$4 file=$5 apps=$6 out=$top/transfer before
    before=$(kernel_waits | tr '\n' ' ')
    on local "$bench" get -q DISKQ -p "$apps" -n "$n" -f "$file" >"$out.get" &
    local getter=$!
    sleep 0.5
    on remote "$bench" put -q TOLOCAL -p "$apps" -n "$n" -s "$bytes" -f "$file" >"$out.put"
    wait "$getter"
    record "$label" "$round" "$(awk -v n="$n" -v bytes="$bytes" '
        $1 == "RESULT" { for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "at") at[$2] = kv[2] } }
        END { s = (at["get/DISKQ"] - at["put/TOLOCAL"]) / 1e9; if (s <= 0) exit 1
              printf "rate=%.0f mbps=%.1f secs=%.3f", n / s, n * bytes / s / 1e6, s }' "$out.put" "$out.get")" \
        "$before" "$(kernel_waits | tr '\n' ' ')"
}

# stamps <label> <round>: the first message once the line is up, then single
# messages on an idle line.
stamps() {
    local before out=$top/stamps
    before=$(kernel_waits | tr '\n' ' ')
    on local "$bench" stampget -q DISKQ -n 201 >"$out" &
    local getter=$!
    on remote "$bench" stampput -q TOLOCAL -n 201 -g 5000
    wait "$getter"
    local line
    line=$(grep -m1 '^RESULT ' "$out")
    record "$1" "$2" "${line#RESULT * }" "$before" "$(kernel_waits | tr '\n' ' ')"
}

# Queues deep enough for a whole stream waiting at once; REMOTE tries its
# line again a second after a failed try (not the default 30 s), so a round
# that starts LOCAL again does not wait long for the line.
link_edit="s/^QueRecordNum = 200/QueRecordNum = 5000/;s/^QueSpaceSize = 1000/QueSpaceSize = 60000/
/^UpName = LOCAL/a ConnWaitTime = 1"

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
echo "rounds: $rounds; floors: $seconds s each; streams of $count 1 KiB messages"

echo "==> loopback TCP stream (the floor of a line)"
for r in $(seq "$rounds"); do measure tcp "$r" "$ZORHOMEDIR/bin/$bench" tcp -t "$ms"; done

# make_pair <label> [QueSndMsgNum]: a configuration's two nodes, REMOTE
# started.
make_pair() {
    local label=$1 msgs=${2:-}
    local edit=$link_edit
    [ -z "$msgs" ] || edit="$edit
/^QueSndName = TOLOCAL/a QueSndMsgNum = $msgs"
    two_nodes_make "$top/pair-$label" "$ns$label" "$edit"
    made_pairs="$made_pairs $label"
    start remote
}

# pair_of <label>: "on" acts on that configuration's nodes.
pair_of() {
    two_nodes_top=$top/pair-$1
    two_nodes_ns=$ns$1
}

# use_pair <label>: what follows acts on that configuration's nodes and
# their kernels.
use_pair() {
    pair_of "$1"
    remote_kernel=$(kernel_of remote)
    local_kernel=$(kernel_of local)
    [ "$remote_kernel" != 0 ] || remote_kernel=""
    [ "$local_kernel" != 0 ] || local_kernel=""
    kernels="${remote_kernel:-} ${local_kernel:-}"
}

# config_round <label> <round>: LOCAL starts, so that its line comes up
# anew, every row runs once, and LOCAL stops.
config_round() {
    local label=$1 r=$2
    echo "==> node to node, $label, round $r"
    use_pair "$label"
    start local
    wait_line >/dev/null
    stamps "stamp@$label" "$r"
    stream "1k@$label" "$r" "$count" 1024 0 1
    stream "16k@$label" "$r" $((count / 4)) $((16 << 10)) 0 1
    stream "64k@$label" "$r" $((count / 4)) $((64 << 10)) 0 1
    stream "1k4@$label" "$r" "$count" 1024 0 4
    stream "64k4@$label" "$r" $((count / 4)) $((64 << 10)) 0 4
    stream "10MB@$label" "$r" 5 $((10 << 20)) 1 1
    measure "rt@$label" "$r" on local "$bench" rt -q DISKQ -p 1 -t "$ms" -s 1024
    stop local
}

# The configurations take turns round by round, each round starting one
# further on, so that a load that comes or goes meets them alike and the
# ratios between them are taken within a round.
configs="default $(for n in $slots; do echo "slots$n"; done)"
configs=$(echo $configs)
make_pair default
for n in $slots; do make_pair "slots$n" "$n"; done
for r in $(seq "$rounds"); do
    set -- $configs
    for _ in $(seq $(((r - 1) % $#))); do set -- "$@" "$1"; shift; done
    for label in "$@"; do config_round "$label" "$r"; done
done
for label in $made_pairs; do
    use_pair "$label"
    stop remote
done
made_pairs=""
pair=0

echo "==> 64 KiB puts to a persistent send queue, the line down"
# Puts for over a second, as the floor runs: a short run misses the cost of
# a data file that grows while the kernel writes it. The send queue holds
# them all, as the line stays down (only it: the node lays its queue files
# out at start).
puts64=15000
down_edit="/^QueSndName = TOLOCAL/,/^\\[/{s/^QueRecordNum = 200/QueRecordNum = 16000/;s/^QueSpaceSize = 1000/QueSpaceSize = 1000000/}
/^UpName = LOCAL/a ConnWaitTime = 1"
for r in $(seq "$rounds"); do
    two_nodes_make "$top/down" "${ns}down$r" "$down_edit"
    start remote
    measure put64k/down "$r" on remote "$bench" put -q TOLOCAL -n "$puts64" -s $((64 << 10)) -k "$remote_kernel"
    record put64k/own "$r" "cpu=$(awk -v a="$(values put64k/down kcpu | tail -n1)" -v b="$(values put64k/down ksys | tail -n1)" \
        'BEGIN { printf "%.2f", a - b }')"
    # Its floor: the two writes that keep a message (beside REMOTE's queue
    # files) and the CPU of a server that sleeps between requests and wakes
    # its requester once per request: the wake floor with requests 50 us
    # apart (the putter fills 64 KiB between two puts, so the kernel sleeps
    # between them). The unpaced wake floor, where both sides spin, is shown
    # beside it.
    measure disk64k "$r" on remote "$bench" disk -s $((64 << 10)) -t "$ms"
    measure wake/1 "$r" "$ZORHOMEDIR/bin/$bench" wake -p 1 -t "$ms"
    measure wakepaced/1 "$r" "$ZORHOMEDIR/bin/$bench" wake -p 1 -t "$ms" -g 50
    record put64k/floor "$r" "cpu=$(awk -v a="$(values disk64k cpu | tail -n1)" -v b="$(values wakepaced/1 cpu | tail -n1)" \
        'BEGIN { printf "%.2f", a + b }')"
    on remote zor -cabort -y >/dev/null
    rm -rf "${top:?}/down"   # a gigabyte of queued puts
    remote_kernel=""
    kernels=""
    pair=0
done

echo "==> 3,000 waiting messages across a new line (1000 slots, the peer's history 100)"
# window <label> <round>: LOCAL starts while 3,000 messages wait on REMOTE.
# The line's coming up is seen by a watch that asks zorstat in a loop (on a
# loaded machine a question takes some hundred milliseconds), so the time
# from LOCAL's start is printed too. The log lines counted are those both
# nodes write from the end of LOCAL's start to the last get.
window() {
    local label=$1 round=$2 before lines warnings started lineup out=$top/window
    on remote "$bench" put -q TOLOCAL -n 3000 -s 1024 >/dev/null
    started=$(now_ns)
    start local
    lines=$(log_lines)
    warnings=$(log_lines warnings)
    before=$(kernel_waits | tr '\n' ' ')
    wait_line >"$out.up" &
    local watcher=$!
    on local "$bench" get -q DISKQ -n 3000 -c 1 >"$out.get"
    wait "$watcher"
    read -r lineup <"$out.up"
    record "$label" "$round" "$(awk -v up="$lineup" -v started="$started" -v lines="$(log_lines)" -v lb="$lines" \
        -v w="$(log_lines warnings)" -v wb="$warnings" '
        $1 == "RESULT" { for (i = 3; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
        END { printf "secs=%.3f fromstart=%.3f misplaced=%s extra=%s lines=%d warnings=%d",
                     (v["at"] - up) / 1e9, (v["at"] - started) / 1e9, v["misplaced"], v["extra"], lines - lb, w - wb }' \
        "$out.get")" "$before" "$(kernel_waits | tr '\n' ' ')"
}
for r in $(seq "$rounds"); do
    two_nodes_make "$top/win" "${ns}win$r" "$link_edit
/^QueSndName = TOLOCAL/a QueSndMsgNum = 1000
/^\[System\]/a RcvHistoryMsgNum = 100"
    start remote
    window window/first "$r"
    stop local
    window window/again "$r"
    stop_pair
done

# --- the tables ---------------------------------------------------------------

line() { values "$2" "$3" | row "$1" "${4:--}" "${5:-}" "${6:-}" "$2"; }
pair_row() { ratios "$2" "$3" "$4" "$5" | row "$1" "${6:--}" "${7:-}" "${8:-}" "$2" "$4"; }
ms_values() { values "$1" "$2" | awk '{ printf "%.3f\n", $1 / 1000 }'; }

echo
echo "kwait: run-queue wait of REMOTE's kernel (the sender) / LOCAL's (the receiver), median over the rounds"
table_header "floors"
line "loopback TCP stream, MB/s" tcp mbps
for label in $configs; do line "LOCAL's persistent round trips, 1 app, rt/s ($label)" "rt@$label" rate; done

for label in $configs; do
    table_header "node to node, $label"
    ms_values "stamp@$label" first | row "first message after the line comes up, ms" "< 100 ms" "<" 100 "stamp@$label"
    ms_values "stamp@$label" p50 | row "one message across an idle line p50, ms" "<= 2 ms" "<=" 2 "stamp@$label"
    ms_values "stamp@$label" p99 | row "one message across an idle line p99, ms" "-" "" "" "stamp@$label"
    for size in 1k 16k 64k 1k4 64k4; do
        case $size in *4) text="${size%4} messages, 4 putters and 4 getters, msg/s" ;; *) text="$size messages, msg/s" ;; esac
        line "$text" "$size@$label" rate
    done
    line "10 MB file messages, MB/s" "10MB@$label" mbps
    pair_row "16 KiB / 1 KiB stream" "16k@$label" rate "1k@$label" rate ">= 0.333x" ">=" 0.33334
    pair_row "64 KiB / 1 KiB stream, 1 putter" "64k@$label" rate "1k@$label" rate ">= 0.333x" ">=" 0.33334
    pair_row "64 KiB / 1 KiB stream, 4 putters" "64k4@$label" rate "1k4@$label" rate ">= 0.333x" ">=" 0.33334
    pair_row "10 MB files / loopback TCP stream" "10MB@$label" mbps tcp mbps ">= 0.5x" ">=" 0.5
    case $label in
        default) target=">= 0.5x" limit=0.5 ;;
        slots10) target=">= 1x" limit=1 ;;
        *) target="-" limit="" ;;
    esac
    pair_row "1 KiB, 4 putters and getters / LOCAL's round trips" "1k4@$label" rate "rt@$label" rate "$target" ">=" "$limit"
    pair_row "1 KiB, 1 putter / LOCAL's round trips" "1k@$label" rate "rt@$label" rate ">= 3x" ">=" 3
done

table_header "more send slots never slower (4 putters, 1 KiB; round by round)"
previous=""
for label in $configs; do
    [ -z "$previous" ] || pair_row "$label / $previous" "1k4@$label" rate "1k4@$previous" rate ">= 1x" ">=" 1
    previous=$label
done

table_header "the line down: 64 KiB puts to a persistent send queue"
line "puts/s" put64k/down rate
line "sending kernel's CPU per put, us" put64k/down kcpu "<= 25 us" "<=" 25
line "of it, in system calls, us" put64k/down ksys
line "of it, outside system calls, us" put64k/own cpu
line "floor: the message's two writes, CPU per put, us" disk64k cpu
line "floor: the wake floor's CPU per request, us" wake/1 cpu
line "floor: the same, requests 50 us apart, us" wakepaced/1 cpu
line "floor: the two writes and the paced wake, us" put64k/floor cpu
pair_row "sending kernel's CPU per put / its floor" put64k/down kcpu put64k/floor cpu

for label in first again; do
    case $label in first) text="the first line" ;; again) text="after LOCAL starts again" ;; esac
    table_header "3,000 waiting messages across a new line (1000 slots, history 100), $text"
    line "seconds from the line coming up to the last get" "window/$label" secs "<= 5 s" "<=" 5
    line "seconds from LOCAL's start to the last get" "window/$label" fromstart
    line "messages out of their order" "window/$label" misplaced "0" "<=" 0
    line "messages that came twice" "window/$label" extra "0" "<=" 0
    line "log lines written meanwhile (both nodes)" "window/$label" lines "< 10" "<" 10
    line "of them warnings and errors" "window/$label" warnings
done
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs)"
