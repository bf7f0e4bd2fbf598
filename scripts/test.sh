#!/usr/bin/env bash
# Builds and runs every test: unit and behaviour suites (embedded Firebird, ODBC over SQLite),
# the suites that need a Firebird server (a private one started here on loopback), and the
# bounded fuzz run of the dBASE readers.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

scripts/setup.sh || exit 1

status=0
# shellcheck disable=SC1091
if eval "$(scripts/fbserver.sh start)"; then
  trap 'scripts/fbserver.sh stop' EXIT
else
  echo "warning: the private Firebird server did not start; server tests will be skipped"
fi

ctest --test-dir build --output-on-failure -j2 --timeout 600 || status=1

if [ -x tests/fuzz/run.sh ]; then
  tests/fuzz/run.sh || status=1
fi
exit $status
