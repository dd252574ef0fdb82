#!/usr/bin/env bash
# Builds a libFuzzer target with clang (its sources given) and runs it for a
# bounded time: run_fuzz.sh <seconds> <include dirs (:-separated)> <sources...>
set -euo pipefail
seconds=$1 includes=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/zorfuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
flags=()
IFS=: read -ra dirs <<<"$includes"
for dir in "${dirs[@]}"; do flags+=("-I$dir"); done
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${flags[@]}" "$@" -o "$work/fuzz"
cd "$work"
./fuzz -max_total_time="$seconds" -rss_limit_mb=1024 -print_final_stats=0 2>&1 | tail -n 3
