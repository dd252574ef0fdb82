# Sourced by demo.sh and bench.sh: two linked nodes from the built-in
# configurations, LOCAL (share/KeshUser.Conf.default, listening) and REMOTE
# (share/KeshUser.Conf.remote, its down node), on 127.0.0.1 with ports
# picked free, each in its own directory under $1 with its own namespace.
# REMOTE logs in to LOCAL with a password made for the run.
#   two_nodes_make <top directory> <namespace prefix> [sed expression for both configurations]
#   on local|remote <program> [arguments]   runs one of $ZORHOMEDIR/bin for that node

# A TCP port on 127.0.0.1 that nothing listens on (nor was just given out).
two_nodes_taken=" "
two_nodes_free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        case $two_nodes_taken in *" $port "*) continue ;; esac
        if ! grep -q "$(printf ':%04X ' "$port")" /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
            two_nodes_taken="$two_nodes_taken$port "
            echo "$port"
            return
        fi
    done
}

two_nodes_make() {
    two_nodes_top=$1
    two_nodes_ns=$2
    local edit=${3:-}
    local n
    for n in local remote; do
        rm -rf "${two_nodes_top:?}/$n"
        mkdir -p "$two_nodes_top/$n/conf" "$two_nodes_top/$n/log" "$two_nodes_top/$n/msg" "$two_nodes_top/$n/files"
    done
    local_port=$(two_nodes_free_port)
    remote_port=$(two_nodes_free_port)
    local password
    password=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
    # LOCAL: the default node, listening for REMOTE as its down node.
    awk -v port="$local_port" -v password="$password" '
        /^\[SelfNode\]/ { print "ListenPort = " port }
        /^\[RecvQueue\]/ { print "[DownNode]\n[DownNodeRecord]\nDownName = REMOTE\nDownPassword = " password "\n#" }
        { print }' share/KeshUser.Conf.default | sed -e "${edit:-s/^//}" >"$two_nodes_top/local/conf/KeshUser.Conf"
    sed -e "s/^ListenPort = [0-9]*/ListenPort = $remote_port/" -e "s/^ConnPort = [0-9]*/ConnPort = $local_port/" \
        -e "s/^LocalNodeName = REMOTE.*/&\nLocalPassword = $password/" \
        -e "${edit:-s/^//}" share/KeshUser.Conf.remote >"$two_nodes_top/remote/conf/KeshUser.Conf"
}

on() {
    local n=$1
    shift
    ZORCONFDIR=$two_nodes_top/$n/conf ZORLOGDIR=$two_nodes_top/$n/log ZORMSGDIR=$two_nodes_top/$n/msg \
        ZORFILESDIR=$two_nodes_top/$n/files ZORIPCNS=$two_nodes_ns$n "$ZORHOMEDIR/bin/$@"
}
