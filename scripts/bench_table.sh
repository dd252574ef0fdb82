# The benchmarks' rounds and tables, sourced by scripts/bench.sh and
# scripts/bench_link.sh.
#
# Every row runs ZOR_BENCH_ROUNDS times (default 3). A round's result is one
# RESULT line in the file named by $results: "RESULT <label> round=<k>
# key=value ...", with the machine's load average (1 minute) at its end and
# the run-queue wait of each kernel in $kernels over it (kwait, ms, one
# figure per kernel joined by "/": time its threads were ready to run but
# found no CPU). A table row prints the minimum, median and maximum of its
# rounds, the loads and the kernels' waits, and, against a target, "met"
# only when the median meets it ("too few" below three rounds). A ratio of
# two rows is taken round by round: both ran in the same minutes.

rounds=${ZOR_BENCH_ROUNDS:-3}
# Kernel pids whose run-queue wait a round records (set by the scripts).
kernels=""

# Run-queue wait of a process's threads so far, in nanoseconds.
queue_wait_ns() {
    local pid=$1
    awk '{ sum += $2 } END { printf "%.0f\n", sum }' /proc/"$pid"/task/*/schedstat 2>/dev/null || echo 0
}

kernel_waits() {
    local pid
    for pid in $kernels; do queue_wait_ns "$pid"; done
}

# measure <label> <round> <command...>: runs the command and records its
# RESULT line (the first; with several labels, one each in turn) under
# label, for round.
measure() {
    local labels=$1 round=$2 before after out line label
    shift 2
    before=$(kernel_waits | tr '\n' ' ')
    out=$("$@") || { echo "bench: $labels failed" >&2; return 1; }
    after=$(kernel_waits | tr '\n' ' ')
    for label in $labels; do
        line=$(grep '^RESULT ' <<<"$out" | head -n1) || { echo "bench: $label gave no result" >&2; return 1; }
        out=$(grep -v -F -x "$line" <<<"$out" || true)
        record "$label" "$round" "${line#RESULT * }" "$before" "$after"
    done
}

# record <label> <round> <key=value fields> [<kernel waits before> <after>]
record() {
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    awk -v label="$1" -v round="$2" -v fields="$3" -v before="${4:-}" -v after="${5:-}" -v load="$load" 'BEGIN {
        n = split(fields, f, " "); out = ""
        for (i = 1; i <= n; i++) if (f[i] !~ /^load=/) out = out " " f[i]
        kb = split(before, b, " "); ka = split(after, a, " "); w = ""
        for (i = 1; i <= ka && ka == kb; i++) w = w (i > 1 ? "/" : "") sprintf("%.1f", (a[i] - b[i]) / 1e6)
        printf "RESULT %s round=%s%s load=%s%s\n", label, round, out, load, w == "" ? "" : " kwait=" w }' >>"$results"
}

# values <label> <key>: the rounds' values, one a line.
values() {
    awk -v label="$1" -v key="$2" '$1 == "RESULT" && $2 == label {
        for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key && kv[2] != "") print kv[2] } }' "$results"
}

# field <label> <key>: the median of a key over a row's rounds, or "-".
field() { values "$1" "$2" | spread | awk '{ print $2 }'; }

# ratios <label a> <key a> <label b> <key b>: a / b, round by round.
ratios() {
    awk -v la="$1" -v ka="$2" -v lb="$3" -v kb="$4" '
        $1 == "RESULT" && ($2 == la || $2 == lb) {
            r = ""
            for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "round") r = kv[2] }
            if (r == "") next
            for (i = 3; i <= NF; i++) {
                split($i, kv, "=")
                if ($2 == la && kv[1] == ka && kv[2] != "") a[r] = kv[2]
                if ($2 == lb && kv[1] == kb && kv[2] != "") b[r] = kv[2]
            }
            if (!(r in seen)) { seen[r] = 1; order[++n] = r }
        }
        END { for (i = 1; i <= n; i++) { r = order[i]; if ((r in a) && (r in b) && b[r] + 0 != 0) printf "%.4f\n", a[r] / b[r] } }' "$results"
}

# spread: numbers on stdin -> "min median max count", or "- - - 0".
spread() {
    sort -g | awk '{ v[++n] = $1 } END {
        if (n == 0) { print "- - - 0"; exit }
        m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        printf "%s %s %s %d\n", v[1], m, v[n], n }'
}

# A figure printed with about three significant digits.
figure() {
    awk -v v="$1" 'BEGIN { if (v == "-" || v == "") { print "-"; exit }
        a = v < 0 ? -v : v
        if (a >= 100) printf "%.0f\n", v; else if (a >= 10) printf "%.1f\n", v; else if (a >= 1) printf "%.2f\n", v
        else printf "%.3f\n", v }'
}

# check <value> <op> <limit>: "met" or "NOT met"; the op "within" takes a
# ratio within limit of 1.
check() {
    awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
        if (v == "-") { print "-"; exit }
        d = v - 1; if (d < 0) d = -d
        if (op == "<=") ok = v + 0 <= l + 0
        else if (op == ">=") ok = v + 0 >= l + 0
        else if (op == "<") ok = v + 0 < l + 0
        else if (op == "within") ok = d <= l + 0
        else ok = v + 0 > l + 0
        print ok ? "met" : "NOT met" }'
}

# The loads and the kernels' run-queue waits (median per kernel) of rows.
loads() {
    values_of_rows load "$@" | spread | awk '{ print ($4 == 0) ? "-" : $1 "-" $3 }'
}
waits() {
    values_of_rows kwait "$@" | awk -F/ '{ for (i = 1; i <= NF; i++) print i, $i }' | sort -k1,1n -k2,2g |
        awk '{ v[$1, ++n[$1]] = $2; if ($1 > k) k = $1 }
             END { if (k == 0) { print "-"; exit }
                   for (i = 1; i <= k; i++) { c = n[i]; m = c % 2 ? v[i, (c + 1) / 2] : (v[i, c / 2] + v[i, c / 2 + 1]) / 2
                                             printf "%s%s", (i > 1 ? "/" : ""), m }
                   print "" }'
}
values_of_rows() {
    local key=$1 label
    shift
    for label in "$@"; do values "$label" "$key"; done
}

table_header() {  # table_header <title>
    echo
    printf '%-56s %9s %9s %9s %-16s %-8s %-11s %s\n' "$1" "min" "median" "max" "target" "result" "load" "kwait ms"
}

# row <text> <target text|-> <op> <limit> <rows for load and waits...>, the
# round values on stdin.
row() {
    local text=$1 target=$2 op=$3 limit=$4 s min med max n verdict
    shift 4
    s=$(spread)
    read -r min med max n <<<"$s"
    verdict="-"
    if [ "$target" != "-" ] && [ "$n" -gt 0 ]; then
        verdict=$(check "$med" "$op" "$limit")
        [ "$n" -ge 3 ] || verdict="too few"
    fi
    printf '%-56s %9s %9s %9s %-16s %-8s %-11s %s\n' "$text" "$(figure "$min")" "$(figure "$med")" "$(figure "$max")" \
        "$target" "$verdict" "$(loads "$@")" "$(waits "$@")"
}

# zord_of_namespace <ns>: the pid of the zord whose environment has that
# namespace, 0 when none runs.
zord_of_namespace() {
    local pid
    for pid in $(pgrep -x zord); do
        # The redirection's error goes too: a process may end meanwhile.
        if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "ZORIPCNS=$1"; then
            echo "$pid"
            return
        fi
    done
    echo 0
}
