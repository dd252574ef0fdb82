# The benchmarks' table helpers, sourced by scripts/bench.sh and
# scripts/bench_link.sh. They read the RESULT lines of the file named by
# $results.

# field <label> <key>: a value of a RESULT line, or "-".
field() {
    awk -v label="$1" -v key="$2" '$1 == "RESULT" && $2 == label {
        for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) { print kv[2]; found = 1 } } }
        END { if (!found) print "-" }' "$results"
}

ratio() {  # ratio <a> <b> [decimals, 2]
    awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.*f", d, a / b }'
}

check() {  # check <value> <op> <limit>: "met" or "NOT met"
    awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
        if (v == "-") { print "-"; exit }
        ok = (op == "<=") ? v + 0 <= l + 0 : (op == ">=") ? v + 0 >= l + 0 : v + 0 < l + 0
        print ok ? "met" : "NOT met" }'
}
