#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UBSan on) and runs each for a bounded time on a copy of its seed corpus
# fuzz/corpus/<target>. A crash, a leak or a broken promise fails the run and
# leaves the input under <build>/fuzz/crash-*.
#   ZOR_FUZZ_BUILD_DIR  build directory (build-fuzz)
#   ZOR_FUZZ_SECONDS    seconds per target (45)
#   ZOR_FUZZ_JOBS       build jobs (nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${ZOR_FUZZ_SECONDS:-45}
jobs=${ZOR_FUZZ_JOBS:-$(nproc)}

# The newest clang installed: C++20's source_location needs clang 15 or later.
cxx=""
for candidate in clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++; do
  if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
done
[ -n "$cxx" ] || { echo "fuzz.sh: no clang++ found" >&2; exit 1; }
cc=${cxx/clang++/clang}

cmake -S . -B "$build" -DZOR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz

# Every target fuzz/CMakeLists.txt declares runs: one the build did not make
# fails the run instead of passing unseen.
targets=$(sed -n 's/^[[:space:]]*zor_fuzz_target(\([A-Za-z0-9_]*\)[[:space:])].*/\1/p' fuzz/CMakeLists.txt)
[ -n "$targets" ] || { echo "fuzz.sh: no fuzz target declared in fuzz/CMakeLists.txt" >&2; exit 1; }
status=0
for name in $targets; do
  if [ ! -x "$build/fuzz/$name" ]; then
    echo "fuzz.sh: $name was not built" >&2
    status=1
    continue
  fi
  work="$build/fuzz/corpus-$name"
  rm -rf "$work"
  mkdir -p "$work"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  echo "fuzz.sh: $name for ${seconds}s"
  export ZORIPCNS="zorfuzz$$x$name"
  # A dictionary fuzz/<target minus "fuzz_">.dict, when there is one.
  dict=()
  [ -f "fuzz/${name#fuzz_}.dict" ] && dict=(-dict="$PWD/fuzz/${name#fuzz_}.dict")
  if ! (cd "$build/fuzz" && ASAN_OPTIONS=detect_leaks=1 "./$name" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" "corpus-$name" >"$name.log" 2>&1); then
    echo "fuzz.sh: $name FAILED, see $build/fuzz/$name.log" >&2
    tail -40 "$build/fuzz/$name.log" >&2
    status=1
  fi
  rm -f /dev/shm/"$ZORIPCNS"%%*
done
exit $status
