#!/usr/bin/env bash
# A private Firebird server for tests, on loopback, without touching the system's own.
#   eval "$(scripts/fbserver.sh start)"   starts it and prints the export lines of
#                                         TECORA_FBSERVER_PORT and TECORA_FBSERVER_DIR
#   scripts/fbserver.sh stop              stops the one TECORA_FBSERVER_DIR names (by its pid)
# Each start gets its own folder (a new one under /tmp unless TECORA_FBSERVER_DIR names one), so
# test runs of several developers on one machine do not stop each other's server. Alias `pakiro` maps to
# a fresh database in that folder; SYSDBA's password is $TECORA_FBSERVER_PASSWORD (default the
# product's configured one). Progress goes to stderr; stdout carries only the export lines.
set -euo pipefail

DIR="${TECORA_FBSERVER_DIR:-}"
PASSWORD="${TECORA_FBSERVER_PASSWORD:-plonverto}"
FB_ROOT="${TECORA_FIREBIRD_ROOT:-/usr/lib/x86_64-linux-gnu/firebird/3.0}"
FB_CONF="${TECORA_FIREBIRD_CONF:-/etc/firebird/3.0}"
SECURITY_DB="${TECORA_FIREBIRD_SECURITY_DB:-/var/lib/firebird/3.0/system/security3.fdb}"
SERVER_BIN="${TECORA_FIREBIRD_SERVER:-/usr/sbin/firebird}"
ISQL="${TECORA_ISQL:-isql-fb}"

log() { echo "fbserver: $*" >&2; }

running_pid() {
  [ -f "$DIR/pid" ] || return 1
  local pid
  pid="$(cat "$DIR/pid")"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 20000))
    port_in_use "$p" || { echo "$p"; return 0; }
  done
  return 1
}

setting() {  # setting FILE KEY VALUE: replaces or appends "KEY = VALUE"
  local file=$1 key=$2 value=$3
  if grep -qE "^[#[:space:]]*${key}[[:space:]]*=" "$file"; then
    sed -i -E "s|^[#[:space:]]*${key}[[:space:]]*=.*|${key} = ${value}|" "$file"
  else
    echo "${key} = ${value}" >>"$file"
  fi
}

start() {
  if [ -z "$DIR" ]; then
    DIR="$(mktemp -d /tmp/tecora-fbserver-XXXXXX)"
  elif pid="$(running_pid)"; then
    log "already running (pid $pid)"
    echo "export TECORA_FBSERVER_PORT=$(cat "$DIR/port")"
    echo "export TECORA_FBSERVER_DIR=$DIR"
    return 0
  fi
  for f in "$SERVER_BIN" "$SECURITY_DB" "$FB_ROOT/plugins" "$FB_ROOT/intl"; do
    [ -e "$f" ] || { log "missing $f (install firebird3.0-server)"; return 1; }
  done
  command -v "$ISQL" >/dev/null || { log "missing $ISQL (install firebird3.0-utils)"; return 1; }

  # a folder that is not one of ours is never emptied
  if [ -d "$DIR" ] && [ -n "$(ls -A "$DIR")" ] && [ ! -f "$DIR/.tecora-fbserver" ]; then
    log "$DIR exists and is not a test-server folder; choose another TECORA_FBSERVER_DIR"
    return 1
  fi
  if [ -f "$DIR/.tecora-fbserver" ]; then
    find "$DIR" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
  fi
  mkdir -p "$DIR/lock" "$DIR/tmp" "$DIR/data"
  touch "$DIR/.tecora-fbserver"
  # Everything the engine looks up under its root, except the two files we change. The
  # character-set module is copied: the engine refuses one whose real path is outside its root.
  for entry in "$FB_ROOT"/*; do
    name="$(basename "$entry")"
    case "$name" in
      firebird.conf | databases.conf) ;;
      intl) cp -rL "$entry" "$DIR/$name" ;;
      *) ln -s "$entry" "$DIR/$name" ;;
    esac
  done
  cp "$FB_CONF/firebird.conf" "$DIR/firebird.conf"
  cp "$FB_CONF/databases.conf" "$DIR/databases.conf"
  cp "$SECURITY_DB" "$DIR/security3.fdb"

  local port
  port="$(free_port)" || { log "no free port"; return 1; }
  setting "$DIR/firebird.conf" RemoteServicePort "$port"
  setting "$DIR/firebird.conf" RemoteBindAddress 127.0.0.1
  setting "$DIR/firebird.conf" SecurityDatabase "$DIR/security3.fdb"
  setting "$DIR/firebird.conf" RemoteAuxPort 0
  setting "$DIR/firebird.conf" GuardianOption 0
  # the packaged databases.conf names the system security database; point it at ours
  sed -i -E "s|^([[:space:]]*security\.db[[:space:]]*=).*|\1 $DIR/security3.fdb|" "$DIR/databases.conf"
  echo "pakiro = $DIR/data/pakiro.fdb" >>"$DIR/databases.conf"

  export FIREBIRD="$DIR" FIREBIRD_LOCK="$DIR/lock" FIREBIRD_TMP="$DIR/tmp"
  # SYSDBA's password, set through the embedded engine on the private security database.
  "$ISQL" -q -user SYSDBA "$DIR/security3.fdb" >&2 <<SQL
create or alter user SYSDBA password '$PASSWORD' using plugin Srp;
commit;
SQL
  "$ISQL" -q >&2 <<SQL
create database '$DIR/data/pakiro.fdb' user 'SYSDBA' page_size 8192 default character set WIN1252;
commit;
SQL

  "$SERVER_BIN" >"$DIR/server.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$DIR/pid"
  echo "$port" >"$DIR/port"
  for _ in $(seq 1 100); do
    if port_in_use "$port"; then
      log "started (pid $pid, port $port, folder $DIR)"
      echo "export TECORA_FBSERVER_PORT=$port"
      echo "export TECORA_FBSERVER_DIR=$DIR"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  log "the server did not start; see $DIR/server.log"
  cat "$DIR/server.log" >&2 || true
  kill "$pid" 2>/dev/null || true
  return 1
}

stop() {
  local pid
  if [ -z "$DIR" ]; then
    log "TECORA_FBSERVER_DIR is not set: nothing to stop"
    return 1
  fi
  if pid="$(running_pid)"; then
    kill "$pid"
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
    log "stopped (pid $pid)"
  fi
  if [ -f "$DIR/.tecora-fbserver" ]; then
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
