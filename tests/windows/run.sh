#!/usr/bin/env bash
# Runs the Windows build under wine64 in a private WINEPREFIX inside a temporary folder:
# tecora.exe's version, help, check and exit statuses, its text on a console, the installer, the
# jobs on the SQL Server stand-in, the Windows test program, record locks shared with Linux and
# the boxes on a desktop. Usage:
#   bash tests/windows/run.sh [build-windows]
set -uo pipefail
cd "$(dirname "$0")/../.."
b=${1:-build-windows}
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$WINE" ] || { echo "wine64 not installed (bash scripts/windows.sh --test)" >&2; exit 1; }

tmp=$(mktemp -d)
# TMPDIR: Wine's server folder (wine-XXXXXX) goes into the test's own folder, removed with it.
# LC_ALL: file names in UTF-8, and the system's own words (the boxes' buttons) in English whatever
# the machine's language.
export WINEPREFIX=$tmp/prefixo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TMPDIR=$tmp \
  LC_ALL=C.UTF-8
trap '"${WINE%64}server" -k 2>/dev/null || wineserver -k 2>/dev/null; rm -rf "$tmp"' EXIT
"$WINE" cmd /c exit >/dev/null 2>&1 || true   # the prefix is made once, before anything counts

falhas=0
cena_trava=""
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

# ok/falha NAME [DETAILS]: one line of the report.
ok() { echo "ok   $1"; }
falha() {
  echo "FAIL $1"
  [ -n "${2:-}" ] && sed 's/^/     /' <<<"$2"
  falhas=$((falhas + 1))
}

# segura_linux FILE BYTE RELEASE-FILE: a Linux process holds a record lock the Linux engine's way
# (an open-file-description lock on the Clipper byte) until RELEASE-FILE appears; its process id
# in $segurador once it holds the lock.
segura_linux() {
  rm -f "$3" "$3.pronto"
  python3 - "$1" "$2" "$3" <<'PY' &
import fcntl, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hh4xqqi4x", fcntl.F_WRLCK, 0, int(sys.argv[2]), 1, 0))
open(sys.argv[3] + ".pronto", "w").close()
fim = time.time() + 300
while not os.path.exists(sys.argv[3]) and time.time() < fim:
    time.sleep(0.05)
PY
  segurador=$!
  for _ in $(seq 200); do [ -e "$3.pronto" ] && break; sleep 0.05; done
}
solta_linux() { touch "$1"; wait "$segurador"; }

# tecora.exe is a windowed program: what it prints reaches a pipe all the same.
verifica "--version" 0 "Tecora $versao" -- --version
verifica "--help" 0 "%LOCALAPPDATA%\Tecora\tecora.log" -- --help
verifica "/? is help" 0 "Uso: tecora.exe" -- '/?'
verifica "unknown option" 2 "--xyz" -- --xyz
verifica "INI missing" 1 "MIRABE.INI" -- 'C:\dados\FALTA.INI|IMP_PROCESSO'
verifica "folder with non-ASCII name missing" 1 'C:\Importação\Nova pasta\MIRABE.INI' -- \
  'C:\Importação\Nova pasta\MIRABE.INI|IMP_PROCESSO'
# The Windows help describes Windows (the INI keys are the same: Windows reads DIRETORIO_TRAVA
# too), and a missing folder is reported once.
ajuda=$(cd "$tmp" && "$WINE" "$OLDPWD/$b/tecora.exe" --help </dev/null 2>&1)
if grep -qE 'XDG_STATE_HOME|stderr' <<<"$ajuda" || ! grep -q 'DIRETORIO_TRAVA' <<<"$ajuda"; then
  falha "tecora.exe: --help describes Linux" "$ajuda"
else
  ok "tecora.exe: --help describes Windows"
fi
pasta=$(cd "$tmp" && "$WINE" "$OLDPWD/$b/tecora.exe" 'C:\Importação\Nova pasta\MIRABE.INI|IMP_PROCESSO' \
  </dev/null 2>&1)
if [ "$(grep -c 'O diretório especificado não existe' <<<"$pasta")" = 1 ]; then
  ok "tecora.exe: a missing folder is reported once"
else
  falha "tecora.exe: a missing folder is not reported exactly once" "$pasta"
fi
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

lin=${TECORA_LINUX_BUILD:-$PWD/build}

# --check, started from a pipe, on an installation whose folders have accents: it finds them and
# names them with the user's backslashes (the customs tables come from the Linux build's sample
# generator when there is one; an empty customs folder is found as well, missing its tables).
mkdir -p "$c/Importação/saída" "$c/Importação/Dovane ção"
printf '[TECORA]\r\nVERSAO=%s\r\n[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=C:\\Importação\\PAKIRO.FDB\r\nDovane=C:\\Importação\\Dovane ção\r\nDados=C:\\Importação\\saída\r\n' \
  "$versao" >"$c/Importação/MIRABE.INI"
dovane='Dovane: faltam em C:\Importação\Dovane ção\: '
if [ -x "$lin/tecora-sample-dovane" ]; then
  "$lin/tecora-sample-dovane" "$c/Importação/Dovane ção" >/dev/null
  dovane='OK    Dovane: C:\Importação\Dovane ção\: 16 tabelas e índices íntegros'
fi
saida=$(cd "$tmp" && "$WINE" "$OLDPWD/$b/tecora.exe" --check 'C:\Importação\MIRABE.INI' </dev/null 2>&1 | tr -d '\r')
if grep -qF 'OK    Saída: C:\Importação\saída\: gravável' <<<"$saida" &&
  grep -qF "$dovane" <<<"$saida" && ! grep -q 'não existe ou não é uma pasta\|[A-Z]:/' <<<"$saida"; then
  ok "tecora.exe: --check finds folders with accents"
else
  falha "tecora.exe: --check on folders with accents" "$saida"
fi

# From cmd on a console (a pseudo-terminal, Wine's console), code pages 850 and 1252: the
# windowed program writes its text into the console it was started from, accents right.
if command -v script >/dev/null; then
  for cp in 850 1252; do
    tela=$(cd "$tmp" && timeout 120 script -qec \
      "\"$WINE\" cmd /c \"chcp $cp >nul & Z:$OLDPWD/$b/tecora.exe /? & echo fim-do-cmd\"" \
      /dev/null </dev/null 2>&1 | tr -d '\r')
    if grep -qF 'Uma execução por instalação (arquivo INI) de cada vez nesta máquina.' <<<"$tela" &&
      grep -q 'fim-do-cmd' <<<"$tela"; then
      ok "tecora.exe: its help on a console of code page $cp"
    else
      falha "tecora.exe: its help on a console of code page $cp" "$tela"
    fi
  done
else
  echo "NOTE console: script (util-linux) missing; not checked"
fi

# The installer: installed silently, the installed program runs, removed without a trace.
msi=$(ls "$PWD/$b"/tecora-*-win64.msi 2>/dev/null | head -1)
if [ -n "$msi" ]; then
  produto=$(msiinfo export "$msi" Property | sed -n 's/^ProductCode\t//p' | tr -d '\r')
  chave="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$produto"
  instalado="$c/Program Files/Tecora"
  cache_antes=$(ls "$c/windows/Installer" 2>/dev/null | wc -l)
  (cd "$tmp" && "$WINE" msiexec /i "Z:$msi" /qn </dev/null >/dev/null 2>&1)
  st=$?
  arquivos=$(cd "$instalado" 2>/dev/null && ls | sort | tr '\n' ' ')
  roda=$(cd "$tmp" && "$WINE" 'C:\Program Files\Tecora\tecora.exe' --version </dev/null 2>&1 | tr -d '\r')
  lista=$("$WINE" reg query "$chave" /v DisplayVersion </dev/null 2>&1 | tr -d '\r')
  if [ "$st" = 0 ] &&
    [ "$arquivos" = "LICENCAS.txt MIRABE.INI.exemplo README.md tecora-dbf.exe tecora.exe " ] &&
    [ "$roda" = "Tecora $versao" ] && grep -q "REG_SZ *$versao" <<<"$lista"; then
    ok "installer: msiexec /i /qn installs, the installed tecora.exe runs, the program is listed"
  else
    falha "installer: msiexec /i $msi /qn: status $st, files: $arquivos" "$roda
$lista"
  fi
  (cd "$tmp" && "$WINE" msiexec /x "Z:$msi" /qn </dev/null >/dev/null 2>&1)
  st=$?
  if [ "$st" = 0 ] && [ ! -e "$instalado" ] &&
    ! "$WINE" reg query "$chave" </dev/null >/dev/null 2>&1 &&
    [ "$(ls "$c/windows/Installer" 2>/dev/null | wc -l)" = "$cache_antes" ]; then
    ok "installer: msiexec /x /qn leaves nothing (folder, list entry, cached package)"
  else
    falha "installer: msiexec /x: status $st; left: $(ls -d "$instalado" 2>/dev/null) $(ls "$c/windows/Installer" 2>/dev/null)"
  fi
else
  falha "installer: no build-windows/tecora-*-win64.msi (scripts/windows.sh --test builds it)"
fi

# The data-access suite reaches the private PostgreSQL server (the SQL Server stand-in) through
# Wine's odbc32, which hands ODBC calls to the host's unixODBC and its drivers.
if [ -z "${TECORA_PGSERVER_HOST:-}" ] && [ -x scripts/pgserver.sh ] &&
  eval "$(TECORA_PGSERVER_DIR= scripts/pgserver.sh start 2>/dev/null)"; then
  trap 'scripts/pgserver.sh stop >/dev/null 2>&1; "${WINE%64}server" -k 2>/dev/null; rm -rf "$tmp"' EXIT
fi

# tecora.exe on the SQL Server stand-in through Wine's ODBC, on the server's empty database: the
# connection opens and the first query of the start-up (the installation's guard) reaches the
# server, which has no finance tables yet; the run ends at start-up, reporting it, without a crash.
if [ -n "${TECORA_PGSERVER_HOST:-}" ]; then
  printf '[TECORA]\r\nVERSAO=%s\r\n[Dados]\r\nDATABASE=SQLSERVER\r\nSERVER=%s\r\nDovane=C:\\dados\\dovane\r\n[DADOS]\r\nUSER_DB=sa\r\nPASS_DB=%s\r\n' \
    "$versao" "$TECORA_PGSERVER_HOST" "$TECORA_PGSERVER_PASSWORD" >"$c/dados/PG.INI"
  TECORA_SQLSERVER_ODBC_DRIVER="PostgreSQL ANSI" verifica "SQL Server stand-in through Wine's ODBC" \
    1 'relation "configintegracao" does not exist' -- 'C:\dados\PG.INI|IMP_PROCESSO'
fi

# IMP_PROCESSO for real on the stand-in: tecora.exe under Wine and the Linux build each on a
# database of its own, made with the finance schema and the demo's sample rows, and each on its
# own copy of the sample customs tables; both end clean and leave the same finance rows and the
# same customs flags. The program's catalog is always pakiro: the first run's database is renamed
# before the second is made.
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

  # A customs record that a Linux process holds: tecora.exe, run from a folder with accents,
  # imports the first process and skips the second with its message; the Import.log beside it,
  # written by the import call of the last process, holds that process alone (the file the
  # earlier call left is removed first) and its flag is left as it was.
  prog="$c/Programas Ação"
  mkdir -p "$prog" "$c/trava/saida"
  cp "$b/tecora.exe" "$prog/"
  printf '0000 - de uma execução anterior\r\n' >"$prog/Import.log"
  "$lin/tecora-sample-dovane" "$c/trava/dovane" >/dev/null
  ini_job "$c/trava/MIRABE.INI" "$TECORA_PGSERVER_HOST" 'C:\trava\dovane\' 'C:\trava\saida\'
  flags() { "$lin/tecora-dbf" dump "$c/trava/dovane/RIREGI" | grep -o '"REGISTRO": "120[78] *".*"RRRFLA": "."'; }
  recno=$("$lin/tecora-dbf" dump "$c/trava/dovane/RIREGI" |
    sed -n 's/^{"recno": \([0-9]*\),.*"REGISTRO": "1207 .*/\1/p')
  if [ -n "$recno" ] && banco_job; then
    antes=$(flags)
    segura_linux "$c/trava/dovane/RIREGI.DBF" $((1000000000 + recno)) "$tmp/trava-solta"
    saida=$(cd "$tmp" && "$WINE" 'C:\Programas Ação\tecora.exe' 'C:\trava\MIRABE.INI|IMP_PROCESSO:1208:1207' \
      </dev/null 2>&1)
    st=$?
    solta_linux "$tmp/trava-solta"
    saida=${saida//$'\r'/}
    depois=$(flags)
    log=$(cat "$prog/Import.log" 2>/dev/null)
    if [ "$st" = 3 ] && grep -qF 'Processos que não puderam ser importados' <<<"$saida" &&
      grep -qF 'Verificar C:\Programas Ação\Import.log' <<<"$saida" &&
      grep -q 'processos importados 1' <<<"$saida" &&
      [ "$log" = $'1207 - Registro bloqueado por outro usuário no Dovane; fica para a próxima importação\r' ] &&
      [ "$(head -1 <<<"$antes")" = "$(head -1 <<<"$depois")" ] &&
      [ "$(tail -1 <<<"$antes")" != "$(tail -1 <<<"$depois")" ]; then
      ok "lock sharing: tecora.exe skips the process whose record a Linux process holds (status 3)"
      cena_trava=$recno
    else
      falha "lock sharing: tecora.exe and a record a Linux process holds: status $st (expected 3)" \
        "$saida
Import.log: $log
flags before: $antes
flags after:  $depois"
    fi
  else
    falha "lock sharing: no sample record 1207 or no database for tecora.exe"
  fi
elif [ -n "${TECORA_PGSERVER_HOST:-}" ]; then
  echo "NOTE IMP_PROCESSO on the SQL Server stand-in: no Linux build in $lin; not checked"
fi

# The test program: the platform's Win32 side and the suites that need no Firebird.
if ! (cd "$tmp" && "$WINE" "$OLDPWD/$b/tests/tests_windows.exe" --gtest_brief=1 </dev/null); then
  echo "FAIL tests_windows.exe"
  falhas=$((falhas + 1))
fi

# Lock sharing between a Linux process and the Windows engine, both ways, on a fixture: a record a
# Linux process holds is refused to the engine under Wine, and a record the engine holds under
# Wine (the test program's child, which holds it until told) is refused to a Linux process.
t=$OLDPWD/$b/tests/tests_windows.exe
mkdir -p "$tmp/travas"
cp tests/fixtures/dbf/DOISNIV.DBF tests/fixtures/dbf/DNNOME.NTX "$tmp/travas/"
segura_linux "$tmp/travas/DOISNIV.DBF" 1000000002 "$tmp/travas/solta"
(cd "$tmp" && "$WINE" "$t" --filho tenta_registro 'Z:'"$tmp"'/travas/DOISNIV' 2 </dev/null >/dev/null 2>&1)
recusa=$?
(cd "$tmp" && "$WINE" "$t" --filho tenta_registro 'Z:'"$tmp"'/travas/DOISNIV' 3 </dev/null >/dev/null 2>&1)
livre=$?
solta_linux "$tmp/travas/solta"
if [ "$recusa" = 1 ] && [ "$livre" = 0 ]; then
  ok "lock sharing: a record the Linux engine holds is refused to the engine under Wine"
else
  falha "lock sharing: Wine did not refuse the record a Linux process holds (status $recusa, free record $livre)"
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
  ok "lock sharing: a record the engine holds under Wine is refused to the Linux engine"
else
  falha "lock sharing: the Linux engine was not refused the record the engine holds under Wine"
fi

# Dialogs on a desktop (Xvfb): each box is read through the window's own API (title, the program
# that shows it, texts and buttons, by the test program's child inspeciona_janela), kept as a PNG
# of the window and answered by a key press.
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
  # caixa NAME EXPECTED-STATUS KEY TITLE PROGRAM-NAME EXPECTED-LINES -- PROGRAM ARGUMENTS...: the
  # program's box, found by a part of its title, must be shown by PROGRAM-NAME and hold every
  # line of EXPECTED-LINES (its texts and buttons, as inspeciona_janela prints them); it is kept
  # as NAME.png and NAME.txt and answered with KEY.
  caixa() {
    local nome=$1 esperado=$2 tecla=$3 titulo=$4 programa=$5 linhas=$6 status janela falta=""
    shift 7
    rm -f "$art/$nome.png" "$art/$nome.txt"
    (cd "$tmp" && env -u TECORA_ANSWERS "$WINE" "$@" </dev/null >/dev/null 2>&1) &
    local prog=$!
    (cd "$tmp" && "$WINE" "$t" --filho inspeciona_janela "$titulo" </dev/null 2>/dev/null) |
      tr -d '\r' >"$art/$nome.txt"
    # X may hold the title in another character set: it is found by its end after the last
    # non-ASCII character.
    janela=$(timeout 60 xdotool search --sync --onlyvisible \
      --name "$(printf %s "$titulo" | LC_ALL=C sed 's/.*[^ -~]//')" 2>/dev/null | head -1)
    if [ -n "$janela" ]; then
      xwd -id "$janela" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$art/$nome.png" 2>/dev/null
      xdotool windowactivate --sync "$janela" 2>/dev/null
      # shellcheck disable=SC2086  # several keys, one word each
      xdotool key --window "$janela" $tecla
    fi
    wait "$prog"
    status=$?
    grep -q "^programa: .*\\\\$programa\$" "$art/$nome.txt" || falta="programa: ...\\$programa"
    while IFS= read -r l; do
      [ -n "$l" ] && ! grep -qxF -- "$l" "$art/$nome.txt" && falta="$falta
$l"
    done <<<"titulo: $titulo
$linhas"
    if [ -n "$janela" ] && [ "$status" = "$esperado" ] && [ -s "$art/$nome.png" ] && [ -z "$falta" ]; then
      echo "ok   dialog: $nome (status $status, $art/$nome.png)"
    else
      falha "dialog: $nome: window '${janela:-none}', status $status (expected $esperado); missing:" \
        "$falta
read from the window:
$(cat "$art/$nome.txt")"
    fi
  }
  caixa pergunta-nao-padrao 7 Return "Tecora - pergunta" tests_windows.exe \
    "texto: Deseja importar o processo 1203? / Última importação: hoje.
botao: 6 &Yes
botao: 7 &No (padrao)" -- "$t" --filho pergunta 2
  caixa pergunta-sim-padrao 6 Return "Tecora - pergunta" tests_windows.exe \
    "botao: 6 &Yes (padrao)
botao: 7 &No" -- "$t" --filho pergunta 1
  caixa erro-ini 1 Return "Tecora - $versao" tecora.exe \
    "texto: Não foi encontrado o arquivo MIRABE.INI / O sistema será fechado.
botao: 1 OK (padrao)" -- "$OLDPWD/$b/tecora.exe" 'C:\dados\FALTA.INI|IMP_PROCESSO'
  caixa entrada-digitada 0 "1 2 0 3 Return" "Tecora - entrada" tests_windows.exe \
    "texto: Informe a data inicial da importação:
botao: 1 OK (padrao)
botao: 2 Cancelar" -- "$t" --filho entrada 1203
  caixa entrada-cancelada 1 Escape "Tecora - entrada" tests_windows.exe "" -- "$t" --filho entrada 1203
  # tecora.exe's own question: the process whose record a Linux process holds is rejected again,
  # and the box offers to open Import.log; answered No ("n", the button's key in any language).
  if [ -n "$cena_trava" ]; then
    segura_linux "$c/trava/dovane/RIREGI.DBF" $((1000000000 + cena_trava)) "$tmp/trava-solta"
    caixa pergunta-import-log 3 n "Processos que não puderam ser importados" tecora.exe \
      "texto: 1207 /  / Verificar C:\\Programas Ação\\Import.log /  / Deseja abrir o arquivo?
botao: 6 &Yes (padrao)
botao: 7 &No" -- "$prog/tecora.exe" 'C:\trava\MIRABE.INI|IMP_PROCESSO:1207'
    solta_linux "$tmp/trava-solta"
  else
    falha "dialog: tecora.exe's question box not checked: the lock scenario on the SQL Server stand-in did not run"
  fi
  # The progress window stays on screen while the run goes on: its screenshot, then its end.
  rm -f "$tmp/fim-progresso"
  (cd "$tmp" && env -u TECORA_ANSWERS "$WINE" "$t" --filho progresso 'Z:'"$tmp"'/fim-progresso' \
    </dev/null >/dev/null 2>&1) &
  prog_bg=$!
  janela=$(timeout 60 xdotool search --sync --onlyvisible --name 'Tecora' 2>/dev/null | head -1)
  [ -n "$janela" ] && sleep 1 && xwd -id "$janela" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$art/progresso.png" 2>/dev/null
  touch "$tmp/fim-progresso"
  wait "$prog_bg"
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

# The run log of every run above is a Windows text file (CR LF), and Wine kept its server folder
# in the test's own temporary folder, removed with it.
registro=$(find "$c/users" -path '*/AppData/Local/Tecora/tecora.log' 2>/dev/null | head -1)
if [ -s "$registro" ] && ! grep -qv $'\r$' "$registro"; then
  ok "tecora.log: every line ends in CR LF"
else
  falha "tecora.log: ${registro:-missing}: lines without CR LF" "$(grep -nv $'\r$' "$registro" 2>/dev/null | head -5)"
fi
if compgen -G "$tmp/wine-*" >/dev/null; then
  ok "Wine's server folder is in the test's temporary folder"
else
  falha "Wine's server folder is not in the test's temporary folder ($tmp)"
fi

if [ "$falhas" -gt 0 ]; then
  echo "Windows build under Wine: $falhas failed" >&2
  exit 1
fi
echo "Windows build under Wine: all passed"
