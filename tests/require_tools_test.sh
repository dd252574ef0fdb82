#!/usr/bin/env bash
# Configures the project with one tool hidden at a time (as a package CMake
# is told not to find): with ZOR_REQUIRE_TOOLS ON the configure fails naming
# the tool, with it OFF it goes on with a warning and leaves out what needs
# the tool. Arguments: the source directory and a scratch directory.
set -uo pipefail
source=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
status=0

# said <log> <text>: CMake wraps the lines of its messages, so words are
# compared, not lines.
said() { tr -s ' \n' '  ' <"$1" | grep -qF "$2"; }

# hidden <tool> <what the configure says without it> <cmake arguments...>
hidden() {
  local tool=$1 text=$2
  shift 2
  local dir=$scratch/$tool
  if cmake -S "$source" -B "$dir/on" -DZOR_REQUIRE_TOOLS=ON -DZOR_BENCH=OFF "$@" >"$dir.on.log" 2>&1; then
    echo "FAIL: configure with ZOR_REQUIRE_TOOLS=ON and no $tool succeeded"
    status=1
  elif ! said "$dir.on.log" "$text" || ! said "$dir.on.log" "(ZOR_REQUIRE_TOOLS is ON)"; then
    echo "FAIL: the failed configure without $tool does not name it:"
    cat "$dir.on.log"
    status=1
  fi
  if ! cmake -S "$source" -B "$dir/off" -DZOR_REQUIRE_TOOLS=OFF -DZOR_BENCH=OFF "$@" >"$dir.off.log" 2>&1; then
    echo "FAIL: configure with ZOR_REQUIRE_TOOLS=OFF and no $tool failed:"
    cat "$dir.off.log"
    status=1
  elif ! said "$dir.off.log" "$text" || ! said "$dir.off.log" "CMake Warning"; then
    echo "FAIL: the configure that goes on without $tool gives no warning"
    status=1
  fi
}

# The tests' tools are looked for only when the tests are configured.
hidden JDK "No JDK found" -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON -DCMAKE_DISABLE_FIND_PACKAGE_JNI=ON -DZOR_TESTS=OFF
hidden pkg-config "pkg-config not found" -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DZOR_TESTS=ON
hidden systemd-analyze "systemd-analyze not found" -DCMAKE_DISABLE_FIND_PACKAGE_SystemdAnalyze=ON -DZOR_TESTS=ON

rm -rf "$scratch"
[ "$status" -eq 0 ] && echo "configure fails without a JDK, pkg-config or systemd-analyze only when tools are required"
exit "$status"
