#!/usr/bin/env bash
# Creates a sample installation under ./demo (INI file, embedded Firebird database with the
# finance schema and sample configuration, customs directory, output directory) and runs
# tecora on it. Usage: scripts/demo.sh [JOB]   (default: the fee import of the sample process)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
DEMO="$ROOT/demo"
BIN="${BUILD_DIR:-$ROOT/build}"
JOB="${1:-}"

rm -rf "$DEMO"
mkdir -p "$DEMO/dovane" "$DEMO/saida" "$DEMO/config"

# Database: embedded Firebird file, created with the engine's own tool.
"$BIN/tecora-dbinit" "$DEMO/pakiro.fdb" sql/schema.sql sql/demo_config.sql

# Customs tables, when the generator is built.
if [ -x "$BIN/tecora-sample-dovane" ]; then
  "$BIN/tecora-sample-dovane" "$DEMO/dovane"
fi

VERSION="$("$BIN/tecora" --version | awk '{print $2}')"
cat > "$DEMO/MIRABE.INI" <<INI
[TECORA]
VERSAO=$VERSION

[Dados]
DATABASE=FIREBIRD
SERVER=$DEMO/pakiro.fdb
Dovane=$DEMO/dovane/
Dados=$DEMO/saida/
INI
printf '\r\n' > /dev/null

export XDG_CONFIG_HOME="$DEMO/config"
if [ -z "$JOB" ]; then
  JOB="ACON2000_FATURAMENTO"
fi
echo "== tecora \"$DEMO/MIRABE.INI|$JOB\""
set +e
"$BIN/tecora" "$DEMO/MIRABE.INI|$JOB" </dev/null
status=$?
set -e
echo "== exit status $status"
ls -l "$DEMO/saida"
# 0: ran clean; 3: the job ran and reported problems (shown above). Anything else is a failure.
[ "$status" -eq 0 ] || [ "$status" -eq 3 ]
