# shellcheck shell=bash
# work and examples are the caller's; cluster_tools is for the caller.
# shellcheck disable=SC2034,SC2154
# Sourced by the cluster's test and the site bench (as root, in a Debian 13
# root): the site's RabbitMQ cluster as the shipped examples set it up. Three
# nodes of Debian's rabbitmq-server, each in a network namespace of its own
# (10.77.0.11-13, long node names by address), bridged to a hub namespace
# (10.77.0.1) that holds haproxy, the boards' tunnels and the clients.
# The caller sets work (an empty folder, mode 0755) and examples (the
# shipped files); cluster_stop ends every process in the namespaces.
#
# cluster_certificates   ca, broker (for cards.site.example and the front's
#                        address), logbook, board: WORK/NAME.{pem,key}
# cluster_network        the namespaces: hub, ns[1..3]
# cluster_nodes --blank|--as-installed   the three nodes started, until
#                        all three run
# cluster_users PASSWORDS READER...   the shipped cluster-users, on node 1
# cluster_front          the shipped haproxy, until it answers on :8883
# in_hub COMMAND...      COMMAND in the hub's network
# ctl I COMMAND...       rabbitmqctl on node I
# start_node I / await_node I / kill_node I (SIGKILL, as a power cut)
# cluster_pids           the nodes' and the front's processes, for their cost

# RabbitMQ's own commands, not Debian's wrappers (which become its user).
PATH=/usr/lib/rabbitmq/bin:$PATH:/usr/sbin
cluster_tools=(rabbitmq-server rabbitmqctl haproxy nft socat openssl mosquitto_pub mosquitto_sub python3
  unshare nsenter ip)
holders=()
ns=()

certificate() { # name CA [extension]: WORK/NAME.{pem,key}, signed by CA
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" -keyout "$work/$1.key" \
    -out "$work/$1.csr" 2>/dev/null
  openssl x509 -req -in "$work/$1.csr" -CA "$work/$2.pem" -CAkey "$work/$2.key" -CAcreateserial -days 30 \
    -out "$work/$1.pem" ${3:+-extfile <(echo "$3")} 2>/dev/null
  chmod 0644 "$work/$1.key"
}
cluster_certificates() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "/CN=site CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
  certificate broker ca "subjectAltName=DNS:cards.site.example,IP:10.77.0.1"
  certificate logbook ca
  certificate board ca
}

hold() { # a namespace, held by a process of its own: its PID
  unshare --net sleep infinity >/dev/null 2>&1 &
  echo $!
}
in_hub() { nsenter -t "$hub" -n "$@"; }
cluster_network() {
  hub=$(hold)
  holders+=("$hub")
  sleep 0.2
  in_hub ip link set lo up
  in_hub ip link add br0 type bridge
  in_hub ip addr add 10.77.0.1/24 dev br0
  in_hub ip link set br0 up
  local i
  for i in 1 2 3; do
    ns[i]=$(hold)
    holders+=("${ns[i]}")
    sleep 0.2
    in_hub ip link add "node$i" type veth peer name eth0 netns "${ns[i]}"
    in_hub ip link set "node$i" master br0 up
    nsenter -t "${ns[i]}" -n ip link set lo up
    nsenter -t "${ns[i]}" -n ip addr add "10.77.0.1$i/24" dev eth0
    nsenter -t "${ns[i]}" -n ip link set eth0 up
  done
}
# Every process in the namespaces (the nodes, their epmd, haproxy, the
# tunnels, the clients).
cluster_stop() {
  local holder net pid
  for holder in "${holders[@]}"; do
    net=$(readlink "/proc/$holder/ns/net" 2>/dev/null) || continue
    for pid in /proc/[0-9]*; do
      # (one may have ended since it was listed: not a failure of the trap)
      [[ $(readlink "$pid/ns/net" 2>/dev/null) == "$net" ]] && { kill -9 "${pid#/proc/}" 2>/dev/null || true; }
    done
  done
  return 0
}

node_env() { # i: the environment of node i
  echo HOME="$work/home" RABBITMQ_NODENAME="rabbit@10.77.0.1$1" RABBITMQ_USE_LONGNAME=true \
    RABBITMQ_CONFIG_FILE="$work/node$1/rabbitmq.conf" RABBITMQ_MNESIA_BASE="$work/node$1/db" \
    RABBITMQ_LOG_BASE="$work/node$1/log" RABBITMQ_ENABLED_PLUGINS_FILE="$work/node$1/enabled_plugins" \
    RABBITMQ_PID_FILE="$work/node$1/pid" RABBITMQ_CONF_ENV_FILE=/dev/null
}
ctl() { # i command...: rabbitmqctl on node i
  local i=$1
  shift
  # shellcheck disable=SC2046 # the environment's words
  nsenter -t "${ns[i]}" -n env $(node_env "$i") rabbitmqctl -l -n "rabbit@10.77.0.1$i" "$@"
}
start_node() { # i
  rm -f "$work/node$1/pid"
  # shellcheck disable=SC2046
  nsenter -t "${ns[$1]}" -n setsid env $(node_env "$1") rabbitmq-server \
    >>"$work/node$1/out.log" 2>&1 </dev/null &
  disown $!  # (killed on purpose, so no word of it from the shell)
}
await_node() { # i: until it runs (it registers a while after its start)
  local n=120
  until ctl "$1" -q await_startup --timeout 120 >/dev/null 2>&1; do
    ((--n > 0)) || { tail -20 "$work/node$1/out.log" >&2; return 1; }
    sleep 1
  done
}
kill_node() { # i: SIGKILL, as a power cut
  kill -9 "$(cat "$work/node$1/pid")"
  while kill -0 "$(cat "$work/node$1/pid")" 2>/dev/null; do sleep 0.1; done
}
# The shipped configuration, its files here, the host names by address.
# --blank: nodes that never ran. --as-installed: first as apt's install leaves each server, a node of its
# own started with Debian's defaults; then the recipe's steps: each made
# blank again (stop_app, reset) and stopped, the site's configuration, the
# three started together (a blank node waits for its peers).
cluster_nodes() {
  local i
  mkdir -p "$work/home"
  printf 'cardmon-cluster-test' >"$work/home/.erlang.cookie"
  chmod 0400 "$work/home/.erlang.cookie"
  for i in 1 2 3; do mkdir -p "$work/node$i"; done
  case $1 in
    --blank | --as-installed) ;;
    *) echo "cluster_nodes: --blank or --as-installed, not $1" >&2; return 1 ;;
  esac
  if [[ $1 == --as-installed ]]; then
    for i in 1 2 3; do
      : >"$work/node$i/rabbitmq.conf"
      echo '[].' >"$work/node$i/enabled_plugins"
      start_node "$i"
    done
    for i in 1 2 3; do await_node "$i" || return 1; done
    for i in 1 2 3; do
      ctl "$i" -q stop_app && ctl "$i" -q reset && ctl "$i" -q shutdown >/dev/null || return 1
    done
  fi
  for i in 1 2 3; do
    sed -e "s|/etc/rabbitmq/tls/|$work/|" -e 's/rabbit@cards-\([0-9]\)/rabbit@10.77.0.1\1/' \
      "$examples/rabbitmq.conf" >"$work/node$i/rabbitmq.conf"
    echo '[rabbitmq_mqtt].' >"$work/node$i/enabled_plugins"
  done
  for i in 1 2 3; do start_node "$i"; done
  for i in 1 2 3; do await_node "$i" || return 1; done
}

cluster_users() { # passwords reader...: the shipped script, through node 1
  cat >"$work/rabbitmqctl" <<EOF
#!/bin/sh
exec nsenter -t ${ns[1]} -n env $(node_env 1) rabbitmqctl -l -n rabbit@10.77.0.11 "\$@"
EOF
  chmod +x "$work/rabbitmqctl"
  RABBITMQCTL=$work/rabbitmqctl sh "$examples/cluster-users" "$@"
}

# The front: the shipped haproxy, its nodes by address, its stats socket
# in WORK.
cluster_front() {
  sed -e '/^    log \/dev\/log/d' -e "s|/run/haproxy/admin.sock|$work/haproxy.sock|" -e '/^    user /d' \
    -e '/^    group /d' -e 's/^    log global$//' -e 's/ cards-\([0-9]\):8883/ 10.77.0.1\1:8883/' \
    -e 's/^    bind :8883/    bind 10.77.0.1:8883/' "$examples/haproxy.cfg" >"$work/haproxy.cfg"
  in_hub setsid haproxy -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 </dev/null &
  local n=100
  until in_hub python3 -c "import socket; socket.create_connection(('10.77.0.1', 8883))" 2>/dev/null; do
    ((--n > 0)) || { cat "$work/haproxy.log" >&2; return 1; }
    sleep 0.1
  done
}
cluster_pids() { # the nodes' Erlang machines and haproxy
  local i
  for i in 1 2 3; do echo "$(<"$work/node$i/pid")"; done
  pgrep -f "^haproxy -f $work/haproxy.cfg" || true
}
