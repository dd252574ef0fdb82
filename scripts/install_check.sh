#!/usr/bin/env bash
# What a packager does: configure a clean build directory with the tests off,
# build, and `cmake --install` into a fresh prefix. The prefix must hold the
# Java adapter (lib/zoradapter.jar beside lib/libjzor_adapter.so), and a Java
# program compiled against the installed jar alone (tests/java) puts and gets
# a message on a node that the installed `zor` starts from the built-in
# default configuration, on a free port and in a namespace of its own.
# The build directory is build-install (ZOR_INSTALL_BUILD_DIR overrides); it
# is made anew. A missing JDK fails the configure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOR_INSTALL_BUILD_DIR:-build-install}

echo "==> configuring $build with the tests off"
rm -rf "$build"
# Build type None as Debian's packaging configures CMake (the packager's own
# flags, here none): the quickest build that installs the same files.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DZOR_TESTS=OFF -DZOR_BENCH=OFF -DZOR_REQUIRE_TOOLS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

. scripts/installed_node.sh
installed_node_begin zorinst

echo "==> installing into a fresh prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/zoradapter.jar lib/libjzor_adapter.so bin/zor bin/zord bin/zormoni share/zor/KeshUser.Conf.default; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
javac -d "$work/classes" -cp "$prefix/lib/zoradapter.jar" tests/java/InstalledAdapter.java

echo "==> a Java program against the installed adapter on a node of the installed zor"
installed_node_make
installed_node_start
timeout 120 java -Djava.library.path="$prefix/lib" -cp "$prefix/lib/zoradapter.jar:$work/classes" InstalledAdapter LOCALQ
installed_node_stop
echo "==> the installed Java adapter works"
