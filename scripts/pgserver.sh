#!/usr/bin/env bash
# A private PostgreSQL server standing in for SQL Server in tests: its own folder, its own
# loopback address, day-first dates (DateStyle DMY, as SQL Server reads 'dd/mm/yyyy'), a
# Windows-1252 database `pakiro` and a login `sa`. It never touches the system's own cluster.
#   eval "$(scripts/pgserver.sh start)"   starts it and prints the export lines of
#                                         TECORA_PGSERVER_HOST, TECORA_PGSERVER_DIR and
#                                         TECORA_PGSERVER_PASSWORD
#   scripts/pgserver.sh stop              stops the one TECORA_PGSERVER_DIR names
# The server listens on the default port of an address of its own in 127.0.0.0/8, so an ODBC
# connection string needs no port (SQL Server's own strings have none either) and parallel
# runs never meet. As root the server runs as the `postgres` account (PostgreSQL refuses root).
# Progress goes to stderr; stdout carries only the export lines.
set -euo pipefail

DIR="${TECORA_PGSERVER_DIR:-}"
PASSWORD="${TECORA_PGSERVER_PASSWORD:-tecora-teste}"
PG_BIN="${TECORA_PG_BIN:-/usr/lib/postgresql/15/bin}"

log() { echo "pgserver: $*" >&2; }

as_server() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

port_in_use() { (exec 3<>"/dev/tcp/$1/5432") 2>/dev/null; }

free_address() {
  local a
  for _ in $(seq 1 200); do
    a="127.$((RANDOM % 250 + 2)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))"
    port_in_use "$a" || { echo "$a"; return 0; }
  done
  return 1
}

start() {
  [ -x "$PG_BIN/initdb" ] || { log "missing $PG_BIN/initdb (install postgresql-15)"; return 1; }
  if [ -z "$DIR" ]; then
    DIR="$(mktemp -d /tmp/tecora-pgserver-XXXXXX)"
  elif [ -f "$DIR/host" ] && as_server "$PG_BIN/pg_ctl" -D "$DIR/data" status >/dev/null 2>&1; then
    log "already running"
    echo "export TECORA_PGSERVER_HOST=$(cat "$DIR/host")"
    echo "export TECORA_PGSERVER_DIR=$DIR"
    echo "export TECORA_PGSERVER_PASSWORD=$PASSWORD"
    return 0
  fi
  if [ -d "$DIR" ] && [ -n "$(ls -A "$DIR")" ] && [ ! -f "$DIR/.tecora-pgserver" ]; then
    log "$DIR exists and is not a test-server folder; choose another TECORA_PGSERVER_DIR"
    return 1
  fi
  find "$DIR" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
  touch "$DIR/.tecora-pgserver"
  printf '%s\n' "$PASSWORD" >"$DIR/senha"
  chmod 600 "$DIR/senha"
  [ "$(id -u)" = 0 ] && chown -R postgres "$DIR"

  local host
  host="$(free_address)" || { log "no free loopback address"; return 1; }
  as_server "$PG_BIN/initdb" -D "$DIR/data" -U sa --auth=scram-sha-256 --pwfile="$DIR/senha" \
    -E WIN1252 --locale=C >"$DIR/initdb.log" 2>&1 || { cat "$DIR/initdb.log" >&2; return 1; }
  rm -f "$DIR/senha"
  cat >>"$DIR/data/postgresql.conf" <<CONF
listen_addresses = '$host'
port = 5432
unix_socket_directories = '$DIR'
datestyle = 'iso, dmy'
# The program speaks UTF-8; the database keeps Windows-1252, as a Latin-1 SQL Server does.
client_encoding = 'UTF8'
fsync = off
CONF
  if ! as_server "$PG_BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 30 start >&2; then
    log "the server did not start; see $DIR/server.log"
    cat "$DIR/server.log" >&2 || true
    return 1
  fi
  echo "$host" >"$DIR/host"
  # SQL Server compares a text column with a number by converting the text (a blank text is 0,
  # a text that is no number an error); the jobs' SQL relies on it ("CodigoDos <> 0"). Every
  # database is made from template1.
  as_server env PGPASSWORD="$PASSWORD" "$PG_BIN/psql" -h "$DIR" -U sa -d template1 -q \
    -v ON_ERROR_STOP=1 >&2 <<'SQL'
CREATE FUNCTION texto_como_inteiro(varchar) RETURNS integer
  LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT COALESCE(NULLIF(btrim($1), ''), '0')::integer $$;
CREATE FUNCTION texto_diferente_inteiro(varchar, integer) RETURNS boolean
  LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT texto_como_inteiro($1) <> $2 $$;
CREATE OPERATOR <> (LEFTARG = varchar, RIGHTARG = integer, FUNCTION = texto_diferente_inteiro);
-- An exact text one beside it, so a quoted literal still compares as text.
CREATE FUNCTION texto_diferente_texto(varchar, varchar) RETURNS boolean
  LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT $1::text <> $2::text $$;
CREATE OPERATOR <> (LEFTARG = varchar, RIGHTARG = varchar, FUNCTION = texto_diferente_texto);
-- UPPER of a number: SQL Server converts it to text and back when compared with a number
-- (a code looked up through its upper-cased column); the number itself gives the same result.
CREATE FUNCTION upper(integer) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT $1 $$;
SQL
  as_server env PGPASSWORD="$PASSWORD" "$PG_BIN/psql" -h "$DIR" -U sa -d postgres -q \
    -c "CREATE DATABASE pakiro" >&2
  log "started ($host, folder $DIR)"
  echo "export TECORA_PGSERVER_HOST=$host"
  echo "export TECORA_PGSERVER_DIR=$DIR"
  echo "export TECORA_PGSERVER_PASSWORD=$PASSWORD"
}

stop() {
  if [ -z "$DIR" ]; then
    log "TECORA_PGSERVER_DIR is not set: nothing to stop"
    return 1
  fi
  if [ -d "$DIR/data" ]; then
    as_server "$PG_BIN/pg_ctl" -D "$DIR/data" -m fast -w stop >/dev/null 2>&1 || true
    log "stopped ($DIR)"
  fi
  if [ -f "$DIR/.tecora-pgserver" ]; then
    rm -rf "$DIR"
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
