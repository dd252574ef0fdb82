#!/usr/bin/env bash
# Configures the project with the JDK hidden: with ZOR_REQUIRE_TOOLS ON the
# configure fails naming the JDK, with it OFF it goes on without the Java
# adapter. Arguments: the source directory and a scratch directory.
set -uo pipefail
source=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
hide_jdk=(-DCMAKE_DISABLE_FIND_PACKAGE_Java=ON -DCMAKE_DISABLE_FIND_PACKAGE_JNI=ON -DZOR_TESTS=OFF -DZOR_BENCH=OFF)
status=0

if cmake -S "$source" -B "$scratch/on" -DZOR_REQUIRE_TOOLS=ON "${hide_jdk[@]}" >"$scratch/on.log" 2>&1; then
  echo "FAIL: configure with ZOR_REQUIRE_TOOLS=ON and no JDK succeeded"
  status=1
elif ! grep -q "No JDK found" "$scratch/on.log"; then
  echo "FAIL: the failed configure does not name the JDK:"
  cat "$scratch/on.log"
  status=1
fi

if ! cmake -S "$source" -B "$scratch/off" -DZOR_REQUIRE_TOOLS=OFF "${hide_jdk[@]}" >"$scratch/off.log" 2>&1; then
  echo "FAIL: configure with ZOR_REQUIRE_TOOLS=OFF and no JDK failed:"
  cat "$scratch/off.log"
  status=1
elif ! grep -q "No JDK found" "$scratch/off.log"; then
  echo "FAIL: the configure that skips the Java adapter says nothing about it"
  status=1
fi

rm -rf "$scratch"
[ "$status" -eq 0 ] && echo "configure fails without a JDK only when tools are required"
exit "$status"
