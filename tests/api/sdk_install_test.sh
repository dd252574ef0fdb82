#!/usr/bin/env bash
# The C SDK as an application programmer meets it: the build is installed
# into a fresh prefix, the C sample is compiled with `cc -std=c99 -Wall
# -Werror` against the installed tree through pkg-config, and it puts and
# gets messages through a node that the installed `zor` starts.
#   sdk_install_test.sh <build dir> <source dir> [extra compiler flags]
set -euo pipefail
build=$1 source=$2 extra=${3:-}

. "$source/scripts/installed_node.sh"
installed_node_begin zorsdk

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/zorapi.h include/zormsg.h lib/pkgconfig/zorapi.pc lib/libZorapi.so bin/zor bin/zord bin/zormoni; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Werror $extra "$prefix/share/zor/examples/zorsample_c.c" \
    $(pkg-config --cflags --libs zorapi) -o "$work/zorsample_c"
# The public headers are C++ too.
echo '#include "zorapi.h"
int main() { ZOR_ID id{}; return zor_getErr(nullptr, nullptr) == -1 && sizeof id == 40 ? 0 : 1; }' >"$work/cxx.cpp"
# shellcheck disable=SC2046,SC2086
c++ -std=c++17 -Wall -Werror $extra "$work/cxx.cpp" $(pkg-config --cflags --libs zorapi) -o "$work/cxx"

installed_node_make
installed_node_start
"$work/zorsample_c" LOCALQ 3
"$work/zorsample_c" DISKQ 2
installed_node_stop
