#!/usr/bin/env bash
# Runs the Windows build under wine64 in a private WINEPREFIX inside a temporary folder:
# tecora.exe's version and exit statuses, then the Windows test program. Usage:
#   bash tests/windows/run.sh [build-windows]
set -uo pipefail
cd "$(dirname "$0")/../.."
b=${1:-build-windows}
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$WINE" ] || { echo "wine64 not installed (bash scripts/windows.sh --test)" >&2; exit 1; }

tmp=$(mktemp -d)
export WINEPREFIX=$tmp/prefixo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '"${WINE%64}server" -k 2>/dev/null || wineserver -k 2>/dev/null; rm -rf "$tmp"' EXIT
"$WINE" cmd /c exit >/dev/null 2>&1 || true   # the prefix is made once, before anything counts

falhas=0
# verifica NAME EXPECTED-STATUS EXPECTED-TEXT -- ARGUMENTS...: runs tecora.exe in batch mode.
verifica() {
  local nome=$1 esperado=$2 texto=$3
  shift 4
  local saida status
  saida=$(cd "$tmp" && "$WINE" "$OLDPWD/$b/tecora.exe" "$@" </dev/null 2>&1)
  status=$?
  if [ "$status" = "$esperado" ] && grep -qF -- "$texto" <<<"$saida"; then
    echo "ok   tecora.exe: $nome (status $status)"
  else
    echo "FAIL tecora.exe: $nome: status $status (expected $esperado), output:"
    sed 's/^/     /' <<<"$saida"
    falhas=$((falhas + 1))
  fi
}

versao=$(sed -n 's/^project(Tecora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# Installation folders under the prefix's drive C:, reached by their Windows paths.
c=$WINEPREFIX/drive_c
mkdir -p "$c/dados/dovane" "$c/dados/saida"
printf '[TECORA]\r\nVERSAO=%s\r\n[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=C:\\dados\\TECORA.FDB\r\nDovane=C:\\dados\\dovane\r\nDados=C:\\dados\\saida\r\n' \
  "$versao" >"$c/dados/MIRABE.INI"
printf '[TECORA]\r\nVERSAO=0.0.1\r\n' >"$c/dados/ANTIGO.INI"
printf '[TECORA]\r\nVERSAO=%s\r\n[Dados]\r\nDATABASE=SQLSERVER\r\nSERVER=nenhum\r\nDovane=C:\\dados\\dovane\r\n' \
  "$versao" >"$c/dados/SQL.INI"

verifica "--version" 0 "Tecora $versao" -- --version
verifica "--help" 0 "IMP_PROCESSO" -- --help
verifica "unknown option" 2 "--xyz" -- --xyz
verifica "INI missing" 1 "MIRABE.INI" -- 'C:\dados\FALTA.INI|IMP_PROCESSO'
verifica "folder with non-ASCII name missing" 1 'C:\Importação\Nova pasta\MIRABE.INI' -- \
  'C:\Importação\Nova pasta\MIRABE.INI|IMP_PROCESSO'
verifica "INI of another version" 1 "VERSAO ESPERADA: 0.0.1" -- 'c:\DADOS\antigo.ini|IMP_PROCESSO'
verifica "Firebird client missing" 1 "fbclient.dll" -- 'C:\dados\MIRABE.INI|IMP_PROCESSO'
TECORA_SQLSERVER_ODBC_DRIVER="Driver Que Nao Existe" \
  verifica "ODBC driver not installed" 1 "Driver Que Nao Existe" -- 'C:\dados\SQL.INI|IMP_PROCESSO'
if [ -n "$(find "$c/dados/saida" -type f)" ]; then
  echo "FAIL tecora.exe: a failed start-up wrote into the output folder"
  falhas=$((falhas + 1))
fi

# The test program: the platform's Win32 side and the suites that need no database server.
if ! (cd "$tmp" && "$WINE" "$OLDPWD/$b/tests/tests_windows.exe" --gtest_brief=1 </dev/null); then
  echo "FAIL tests_windows.exe"
  falhas=$((falhas + 1))
fi

if [ "$falhas" -gt 0 ]; then
  echo "Windows build under Wine: $falhas failed" >&2
  exit 1
fi
echo "Windows build under Wine: all passed"
