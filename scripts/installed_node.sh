# shellcheck shell=bash
# Sourced by the checks of an installed tree (scripts/install_check.sh,
# tests/api/sdk_install_test.sh): a work folder with the install prefix and a
# node made from the installed default configuration, on a free port of
# 127.0.0.1 and in an object namespace of its own. On exit a node still
# running is aborted (its log's end shown), and nothing of it is left in
# /dev/shm or on disk.
#   installed_node_begin <namespace tag>   sets work, prefix and node
#   installed_node_make                    the node's folders, configuration and environment
#   installed_node_start / installed_node_stop

. "$(dirname "${BASH_SOURCE[0]}")/two_nodes.sh"   # two_nodes_free_port

installed_node_begin() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    prefix=$work/prefix node=$work/node
    export ZORIPCNS=$1$$x$RANDOM
    installed_node_running=0
    trap installed_node_cleanup EXIT
}

installed_node_cleanup() {
    local rc=$?
    if [ "$installed_node_running" = 1 ]; then
        timeout 60 "$prefix/bin/zor" -cabort -y >/dev/null 2>&1 || true
        [ -f "$node/log/Pelmorix.sys" ] && tail -n 20 "$node/log/Pelmorix.sys" >&2
    fi
    rm -f /dev/shm/"$ZORIPCNS"%%* 2>/dev/null || true
    rm -rf "$work"
    exit "$rc"
}

installed_node_make() {
    mkdir -p "$node/conf" "$node/log" "$node/msg" "$node/files"
    awk -v port="$(two_nodes_free_port)" '/^\[SelfNode\]/ { print "ListenPort = " port } { print }' \
        "$prefix/share/zor/KeshUser.Conf.default" >"$node/conf/KeshUser.Conf"
    unset ZORSNDFILESDIR ZORRCVFILESDIR
    export ZORHOMEDIR=$prefix ZORCONFDIR=$node/conf ZORLOGDIR=$node/log ZORMSGDIR=$node/msg ZORFILESDIR=$node/files
}

installed_node_start() {
    installed_node_running=1
    timeout 120 "$prefix/bin/zor" >/dev/null
}

installed_node_stop() {
    timeout 120 "$prefix/bin/zor" -cstop -y >/dev/null
    installed_node_running=0
}
