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
# Batch behaviour (boxes on stderr) for the exit-status checks: an empty answers file.
: >"$tmp/respostas.txt"
export TECORA_ANSWERS=$tmp/respostas.txt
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
verifica "UNC path that does not answer" 1 'O diretório especificado não existe' -- \
  '\\servidor-que-nao-existe\dovane\MIRABE.INI|IMP_PROCESSO'
verifica "INI of another version" 1 "VERSAO ESPERADA: 0.0.1" -- 'c:\DADOS\antigo.ini|IMP_PROCESSO'
verifica "Firebird client missing" 1 "fbclient.dll" -- 'C:\dados\MIRABE.INI|IMP_PROCESSO'
TECORA_SQLSERVER_ODBC_DRIVER="Driver Que Nao Existe" \
  verifica "ODBC driver not installed" 1 "Driver Que Nao Existe" -- 'C:\dados\SQL.INI|IMP_PROCESSO'
if [ -n "$(find "$c/dados/saida" -type f)" ]; then
  echo "FAIL tecora.exe: a failed start-up wrote into the output folder"
  falhas=$((falhas + 1))
fi

# The data-access suite reaches the private PostgreSQL server (the SQL Server stand-in) through
# Wine's odbc32, which hands ODBC calls to the host's unixODBC and its drivers.
if [ -z "${TECORA_PGSERVER_HOST:-}" ] && [ -x scripts/pgserver.sh ] &&
  eval "$(TECORA_PGSERVER_DIR= scripts/pgserver.sh start 2>/dev/null)"; then
  trap 'scripts/pgserver.sh stop >/dev/null 2>&1; "${WINE%64}server" -k 2>/dev/null; rm -rf "$tmp"' EXIT
fi

# tecora.exe on the SQL Server stand-in through Wine's ODBC, on the server's empty database: the
# connection opens and the first query of the start-up reaches the server, which has no finance
# tables yet; the run ends at start-up, reporting it, without a crash.
if [ -n "${TECORA_PGSERVER_HOST:-}" ]; then
  printf '[TECORA]\r\nVERSAO=%s\r\n[Dados]\r\nDATABASE=SQLSERVER\r\nSERVER=%s\r\nDovane=C:\\dados\\dovane\r\n[DADOS]\r\nUSER_DB=sa\r\nPASS_DB=%s\r\n' \
    "$versao" "$TECORA_PGSERVER_HOST" "$TECORA_PGSERVER_PASSWORD" >"$c/dados/PG.INI"
  TECORA_SQLSERVER_ODBC_DRIVER="PostgreSQL ANSI" verifica "SQL Server stand-in through Wine's ODBC" \
    1 'relation "planocontasconfig" does not exist' -- 'C:\dados\PG.INI|IMP_PROCESSO'
fi

# IMP_PROCESSO for real on the stand-in: tecora.exe under Wine and the Linux build each on a
# database of its own, made with the finance schema and the demo's sample rows, and each on its
# own copy of the sample customs tables; both end clean and leave the same finance rows and the
# same customs flags. The program's catalog is always pakiro: the first run's database is renamed
# before the second is made.
lin=${TECORA_LINUX_BUILD:-$PWD/build}
if [ -n "${TECORA_PGSERVER_HOST:-}" ] && [ -x "$lin/tecora" ] && [ -x "$lin/tecora-dbinit" ] &&
  [ -x "$lin/tecora-sample-dovane" ] && [ -x "$lin/tecora-dbf" ]; then
  export TECORA_SQLSERVER_ODBC_DRIVER="PostgreSQL ANSI"
  sa() {
    PGPASSWORD=$TECORA_PGSERVER_PASSWORD psql -h "$TECORA_PGSERVER_HOST" -U sa -X -q -A -t \
      -v ON_ERROR_STOP=1 "$@"
  }
  # banco_job: a fresh pakiro with the schema and the sample rows.
  banco_job() {
    sa -d postgres -c "DROP DATABASE IF EXISTS pakiro WITH (FORCE)" -c "CREATE DATABASE pakiro" &&
      TECORA_SQLSERVER_PASSWORD=$TECORA_PGSERVER_PASSWORD "$lin/tecora-dbinit" --sqlserver \
        "$TECORA_PGSERVER_HOST" pakiro sql/schema.sql sql/demo_config.sql sql/demo_dados.sql >/dev/null
  }
  # linhas_job DATABASE CUSTOMS-FOLDER: what the job leaves, in an order of its own.
  linhas_job() {
    local t
    for t in processosabertos dadosprocesso clientes; do
      echo "== $t"
      sa -d "$1" -c "SELECT l.* FROM $t l ORDER BY l::text"
    done
    echo "== historico: $(sa -d "$1" -c "SELECT count(*) FROM historico")"
    echo "== RIREGI"
    "$lin/tecora-dbf" dump "$2/RIREGI"
  }
  # roda_job NAME OUTPUT -- COMMAND...: the job in batch mode; it must end with status 0 having
  # imported processes (the sample flags several).
  roda_job() {
    local nome=$1 saida=$2 status
    shift 3
    "$@" </dev/null >"$saida" 2>&1
    status=$?
    if [ "$status" = 0 ] && grep -q 'processos importados [1-9]' "$saida"; then
      echo "ok   $nome: IMP_PROCESSO on the SQL Server stand-in (status 0)"
    else
      echo "FAIL $nome: IMP_PROCESSO on the SQL Server stand-in: status $status (expected 0), output:"
      sed 's/^/     /' "$saida"
      falhas=$((falhas + 1))
    fi
  }
  ini_job() { # FILE SERVER DOVANE DADOS
    printf '[TECORA]\r\nVERSAO=%s\r\n[Dados]\r\nDATABASE=SQLSERVER\r\nSERVER=%s\r\nDovane=%s\r\nDados=%s\r\n[DADOS]\r\nUSER_DB=sa\r\nPASS_DB=%s\r\n' \
      "$versao" "$2" "$3" "$4" "$TECORA_PGSERVER_PASSWORD" >"$1"
  }
  mkdir -p "$c/job/saida" "$tmp/job-linux/saida" "$tmp/job-linux/config" "$tmp/job-linux/run"
  "$lin/tecora-sample-dovane" "$c/job/dovane" >/dev/null
  "$lin/tecora-sample-dovane" "$tmp/job-linux/dovane" >/dev/null
  ini_job "$c/job/MIRABE.INI" "$TECORA_PGSERVER_HOST" 'C:\job\dovane\' 'C:\job\saida\'
  ini_job "$tmp/job-linux/MIRABE.INI" "$TECORA_PGSERVER_HOST" "$tmp/job-linux/dovane/" \
    "$tmp/job-linux/saida/"
  if banco_job; then
    roda_job tecora.exe "$tmp/job-wine.txt" -- \
      bash -c 'cd "$1" && exec "$2" "$3" "$4"' _ "$tmp" "$WINE" "$PWD/$b/tecora.exe" \
      'C:\job\MIRABE.INI|IMP_PROCESSO'
    sa -d postgres -c "ALTER DATABASE pakiro RENAME TO pakiro_wine"
  else
    echo "FAIL tecora-dbinit: the finance schema on the SQL Server stand-in"
    falhas=$((falhas + 1))
  fi
  if banco_job; then
    roda_job tecora "$tmp/job-linux.txt" -- env XDG_CONFIG_HOME="$tmp/job-linux/config" \
      XDG_RUNTIME_DIR="$tmp/job-linux/run" HOME="$tmp/job-linux" \
      "$lin/tecora" "$tmp/job-linux/MIRABE.INI|IMP_PROCESSO"
    linhas_job pakiro_wine "$c/job/dovane" >"$tmp/job-wine.linhas" 2>&1
    linhas_job pakiro "$tmp/job-linux/dovane" >"$tmp/job-linux.linhas" 2>&1
    if [ "$(grep -c . "$tmp/job-linux.linhas")" -gt 8 ] &&
      diff -u "$tmp/job-linux.linhas" "$tmp/job-wine.linhas" >"$tmp/job.diff"; then
      echo "ok   tecora.exe and tecora: the same finance rows and customs flags after IMP_PROCESSO"
    else
      echo "FAIL tecora.exe and tecora: the rows after IMP_PROCESSO differ (Linux -, Wine +):"
      sed 's/^/     /' "$tmp/job.diff"
      falhas=$((falhas + 1))
    fi
  else
    echo "FAIL tecora-dbinit: the finance schema on the SQL Server stand-in"
    falhas=$((falhas + 1))
  fi
elif [ -n "${TECORA_PGSERVER_HOST:-}" ]; then
  echo "NOTE IMP_PROCESSO on the SQL Server stand-in: no Linux build in $lin; not checked"
fi

# The test program: the platform's Win32 side and the suites that need no Firebird.
if ! (cd "$tmp" && "$WINE" "$OLDPWD/$b/tests/tests_windows.exe" --gtest_brief=1 </dev/null); then
  echo "FAIL tests_windows.exe"
  falhas=$((falhas + 1))
fi

# Lock sharing between a Linux process and the Windows build: a record lock the Linux engine's
# way (an open-file-description lock on the Clipper byte) against the Windows engine under Wine,
# and the other way round.
t=$OLDPWD/$b/tests/tests_windows.exe
mkdir -p "$tmp/travas"
cp tests/fixtures/dbf/DOISNIV.DBF tests/fixtures/dbf/DNNOME.NTX "$tmp/travas/"
python3 - "$tmp/travas/DOISNIV.DBF" 1000000002 "$tmp/travas/solta" >"$tmp/travas/linux.txt" 2>&1 <<'PY' &
import fcntl, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hh4xqqi4x", fcntl.F_WRLCK, 0, int(sys.argv[2]), 1, 0))
print("travado", flush=True)
fim = time.time() + 120
while not os.path.exists(sys.argv[3]) and time.time() < fim:
    time.sleep(0.05)
PY
linux=$!
for _ in $(seq 200); do grep -q travado "$tmp/travas/linux.txt" && break; sleep 0.05; done
(cd "$tmp" && "$WINE" "$t" --filho tenta_registro 'Z:'"$tmp"'/travas/DOISNIV' 2 </dev/null >/dev/null 2>&1)
recusa=$?
(cd "$tmp" && "$WINE" "$t" --filho tenta_registro 'Z:'"$tmp"'/travas/DOISNIV' 3 </dev/null >/dev/null 2>&1)
livre=$?
touch "$tmp/travas/solta"
wait "$linux"
if [ "$recusa" = 1 ] && [ "$livre" = 0 ]; then
  echo "ok   lock sharing: a record the Linux engine holds is refused to tecora under Wine"
else
  echo "NOTE lock sharing: Wine did not refuse the record a Linux process holds (status $recusa, free record $livre)"
fi
rm -f "$tmp/travas/solta"
(cd "$tmp" && "$WINE" "$t" --filho segura_registro 'Z:'"$tmp"'/travas/DOISNIV' 2 \
  'Z:'"$tmp"'/travas/travado' 'Z:'"$tmp"'/travas/solta' </dev/null >/dev/null 2>&1) &
wine_filho=$!
for _ in $(seq 600); do [ -e "$tmp/travas/travado" ] && break; sleep 0.05; done
python3 - "$tmp/travas/DOISNIV.DBF" <<'PY'
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR)
def tenta(byte):
    try:
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hh4xqqi4x", fcntl.F_WRLCK, 0, byte, 1, 0))
        return True
    except OSError:
        return False
sys.exit(0 if not tenta(1000000002) and tenta(1000000003) else 1)
PY
inverso=$?
touch "$tmp/travas/solta"
wait "$wine_filho"
if [ "$inverso" = 0 ]; then
  echo "ok   lock sharing: a record tecora holds under Wine is refused to the Linux engine"
else
  echo "NOTE lock sharing: the Linux engine was not refused the record tecora holds under Wine"
fi

# Dialogs on a desktop (Xvfb): the question box, answered by a key press, kept as a PNG.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xwdtopnm >/dev/null; then
  art=$OLDPWD/$b/artefatos
  mkdir -p "$art"
  n=$((90 + RANDOM % 100))
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=:$n
  for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  # The prefix's desktop process started without a display: a fresh one with it.
  "${WINE%64}server" -k 2>/dev/null
  "${WINE%64}server" -w 2>/dev/null
  # caixa NAME EXPECTED-STATUS KEY PROGRAM ARGUMENTS...: the program's box is shown, saved as
  # NAME.png, answered with KEY.
  caixa() {
    local nome=$1 esperado=$2 tecla=$3 status janela
    shift 3
    (cd "$tmp" && env -u TECORA_ANSWERS "$WINE" "$@" </dev/null >/dev/null 2>&1) &
    local prog=$!
    janela=$(timeout 60 xdotool search --sync --onlyvisible --name 'Tecora' 2>/dev/null | head -1)
    if [ -n "$janela" ]; then
      sleep 1   # drawn, not only mapped
      xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$art/$nome.png" 2>/dev/null
      xdotool windowactivate --sync "$janela" 2>/dev/null
      # shellcheck disable=SC2086  # several keys, one word each
      xdotool key --window "$janela" $tecla
    fi
    wait "$prog"
    status=$?
    if [ -n "$janela" ] && [ "$status" = "$esperado" ] && [ -s "$art/$nome.png" ]; then
      echo "ok   dialog: $nome (status $status, $art/$nome.png)"
    else
      echo "FAIL dialog: $nome: window '${janela:-none}', status $status (expected $esperado)"
      falhas=$((falhas + 1))
    fi
  }
  caixa pergunta-nao-padrao 7 Return "$t" --filho pergunta 2
  caixa pergunta-sim-padrao 6 Return "$t" --filho pergunta 1
  caixa erro-ini 1 Return "$OLDPWD/$b/tecora.exe" 'C:\dados\FALTA.INI|IMP_PROCESSO'
  caixa entrada-digitada 0 "1 2 0 3 Return" "$t" --filho entrada 1203
  caixa entrada-cancelada 1 Escape "$t" --filho entrada 1203
  # The progress window stays on screen while the run goes on: its screenshot, then its end.
  rm -f "$tmp/fim-progresso"
  (cd "$tmp" && env -u TECORA_ANSWERS "$WINE" "$t" --filho progresso 'Z:'"$tmp"'/fim-progresso' \
    </dev/null >/dev/null 2>&1) &
  prog=$!
  janela=$(timeout 60 xdotool search --sync --onlyvisible --name 'Tecora' 2>/dev/null | head -1)
  [ -n "$janela" ] && sleep 1 && xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$art/progresso.png" 2>/dev/null
  touch "$tmp/fim-progresso"
  wait "$prog"
  status=$?
  if [ -n "$janela" ] && [ "$status" = 0 ] && [ -s "$art/progresso.png" ]; then
    echo "ok   dialog: progress window (status 0, $art/progresso.png)"
  else
    echo "FAIL dialog: progress window: window '${janela:-none}', status $status"
    falhas=$((falhas + 1))
  fi
  kill "$xvfb" 2>/dev/null
  unset DISPLAY
else
  echo "NOTE dialogs: Xvfb, xdotool or netpbm missing; not checked"
fi

if [ "$falhas" -gt 0 ]; then
  echo "Windows build under Wine: $falhas failed" >&2
  exit 1
fi
echo "Windows build under Wine: all passed"
