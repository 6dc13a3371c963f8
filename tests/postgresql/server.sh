# shellcheck shell=bash
# A PostgreSQL server of a test's own (Debian's postgresql): its data in a
# folder of its own under /tmp, listening on loopback at a free port and
# on a socket in that folder, stopped with the test. Its configuration is
# laid out as Debian lays out a cluster's (a folder VERSION/main with
# postgresql.conf, pg_hba.conf and conf.d/, read last), so that the
# recipe's steps run on it as written. Sourced; the caller sets an EXIT
# trap that calls pg_stop.
#
# pg_start: sets pg_dir, pg_conf (the configuration's folder), pg_port,
# pg_socket (the socket's folder) and pg_bin; the superuser is "postgres"
# over the socket (trust), every other role over loopback with its
# password (scram-sha-256). As root the server runs as the postgres user,
# which initdb asks for.

pg_start() {
  local bins=(/usr/lib/postgresql/*/bin)
  pg_bin=$(printf '%s\n' "${bins[@]}" | sort -V | tail -n 1)
  if [[ ! -x $pg_bin/postgres ]]; then
    echo "postgresql: Debian's postgresql is not installed (apt-get install postgresql)" >&2
    return 1
  fi
  pg_dir=$(mktemp -d /tmp/cardmon-pg.XXXXXX)
  pg_socket=$pg_dir
  pg_as=()
  if [[ $(id -u) -eq 0 ]]; then
    chown postgres: "$pg_dir"
    pg_as=(runuser -u postgres --)
  fi
  pg_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "${pg_as[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U postgres --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$pg_dir/initdb.log" 2>&1 || {
    cat "$pg_dir/initdb.log" >&2
    return 1
  }
  pg_conf=$pg_dir/etc/$(basename "$(dirname "$pg_bin")")/main
  "${pg_as[@]}" mkdir -p "$pg_conf/conf.d"
  "${pg_as[@]}" cp "$pg_dir/data/pg_hba.conf" "$pg_conf/pg_hba.conf"
  printf '%s\n' "data_directory = '$pg_dir/data'" "hba_file = '$pg_conf/pg_hba.conf'" \
    "listen_addresses = '127.0.0.1'" "port = $pg_port" "unix_socket_directories = '$pg_socket'" \
    "fsync = on" "include_dir = 'conf.d'" | "${pg_as[@]}" tee "$pg_conf/postgresql.conf" >/dev/null
  pg_ctl_run start || return 1
}

# pg_ctl_run ACTION: the server started, stopped or started again.
pg_ctl_run() {
  "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_conf" -l "$pg_dir/server.log" -w -t 60 "$@" >/dev/null || {
    cat "$pg_dir/server.log" >&2
    return 1
  }
}

# pg_sql SQL...: as the superuser, over the socket; prints the rows.
pg_sql() {
  "${pg_as[@]}" "$pg_bin/psql" -X -q -At -v ON_ERROR_STOP=1 -h "$pg_socket" -p "$pg_port" \
    -U postgres -d "${pg_database:-postgres}" "$@"
}

pg_stop() {
  [[ -n ${pg_dir:-} && -d $pg_dir/data ]] || return 0
  "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_conf" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$pg_dir"
}
