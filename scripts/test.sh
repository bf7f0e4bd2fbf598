#!/usr/bin/env bash
# Builds and runs every test: unit and behaviour suites (embedded Firebird, ODBC over SQLite),
# the suites that need a Firebird server (a private one started here on loopback), the
# data-access suite over ODBC on a private PostgreSQL server (the SQL Server stand-in), the
# bounded fuzz run of the dBASE readers, the Windows build with its suites under Wine, and the
# Debian package in a fresh Debian 12 root.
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

# The PostgreSQL server that stands in for SQL Server behind ODBC.
if eval "$(scripts/pgserver.sh start)"; then
  trap 'scripts/fbserver.sh stop; scripts/pgserver.sh stop' EXIT
else
  echo "warning: the private PostgreSQL server did not start; its ODBC tests will be skipped"
fi

# The bounded fuzz run of the dBASE readers first, so the test summary closes the output.
if [ -f tests/fuzz/run.sh ]; then
  sh tests/fuzz/run.sh 60 >build/fuzz.log 2>&1 || { status=1; tail -40 build/fuzz.log; }
  tail -3 build/fuzz.log
fi

# The Windows build and its suites under Wine (scripts/windows.sh --test); a failure fails the run.
bash scripts/windows.sh --test >build/windows.log 2>&1 || { status=1; tail -60 build/windows.log; }
grep -E '^(ok|FAIL|NOTE) |^Windows build' build/windows.log

ctest --test-dir build --output-on-failure -j2 --timeout 900 || status=1

# The Debian package, installed with apt-get in a fresh Debian 12 root and run there.
scripts/package-test.sh >build/package-test.log 2>&1
case $? in
  0) tail -1 build/package-test.log ;;
  77) echo "warning: the package test was skipped: $(tail -1 build/package-test.log)" ;;
  *) status=1; tail -40 build/package-test.log ;;
esac
exit $status
