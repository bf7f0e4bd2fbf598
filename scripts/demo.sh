#!/usr/bin/env bash
# Creates a sample installation under ./demo (INI file, embedded Firebird database with the
# finance schema, sample configuration and finance data, customs tables, output directory) and
# runs the jobs on it as the family's programs would:
#   IMP_PROCESSO (every flagged process), ACON2000_FATURAMENTO, ACON2000_LANCAMENTOS, and the
#   main job IMP_DESPESAS for some processes, twice, printing what it posted and checking that
#   the second run posts nothing again (neither movements nor the client's postings).
# Usage: scripts/demo.sh [JOB]   (one job only, on a fresh installation)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
DEMO="$ROOT/demo"
BIN="${BUILD_DIR:-$ROOT/build}"

rm -rf "$DEMO"
mkdir -p "$DEMO/dovane" "$DEMO/saida" "$DEMO/config" "$DEMO/run"

"$BIN/tecora-dbinit" "$DEMO/pakiro.fdb" sql/schema.sql sql/demo_config.sql sql/demo_dados.sql
"$BIN/tecora-sample-dovane" "$DEMO/dovane"

VERSION="$("$BIN/tecora" --version | awk '{print $2}')"
printf '[TECORA]\r\nVERSAO=%s\r\n\r\n[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=%s\r\nDovane=%s\r\nDados=%s\r\n' \
  "$VERSION" "$DEMO/pakiro.fdb" "$DEMO/dovane/" "$DEMO/saida/" > "$DEMO/MIRABE.INI"

export XDG_CONFIG_HOME="$DEMO/config" XDG_RUNTIME_DIR="$DEMO/run"

run() {
  echo
  echo "== tecora \"$DEMO/MIRABE.INI|$1\""
  set +e
  "$BIN/tecora" "$DEMO/MIRABE.INI|$1" </dev/null
  local status=$?
  set -e
  echo "== exit status $status"
  # 0: ran clean; 3: the job ran and reported problems (shown above). Anything else fails.
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ]
}

query() {
  isql-fb -q -ch UTF8 -user SYSDBA "$DEMO/pakiro.fdb" <<SQL
SET HEADING ON;
$1
SQL
}

if [ $# -gt 0 ]; then
  run "$1"
  exit 0
fi

run "IMP_PROCESSO"
run "ACON2000_FATURAMENTO"
run "ACON2000_LANCAMENTOS"
echo
echo "== interface files"
ls -l "$DEMO/saida"

# The importer of 1211 pays its own taxes: those fees become postings of its statement of
# charges (LANCAMENTOS) with no movement.
query "update CLIENTES set PGCLIENTE = -1 where CODIGOCHAVE = 6;" >/dev/null
run "IMP_DESPESAS:1203:1204:1211"
echo
echo "== what IMP_DESPESAS posted"
query "select m.REGISTRO, m.CODPLANOCONTAS, p.DESCRICAO, m.VALOR, m.DATAMOVTO from MOVIMENTACAO m
  left join PLANOCONTAS p on p.CODIGO = m.CODPLANOCONTAS
  where m.REGISTRO in ('1203', '1204', '1211') order by m.REGISTRO, m.CODIGO;"
echo "== paid by the client"
query "select l.REGISTRO, l.CODPLANOCONTAS, p.DESCRICAO, l.VALOR, l.DATA from LANCAMENTOS l
  left join PLANOCONTAS p on p.CODIGO = l.CODPLANOCONTAS
  where l.REGISTRO in ('1203', '1204', '1211') and l.LANCAMENTO = 0 order by l.REGISTRO, l.CODIGO;"
count() { query "select count(*) from $1;" | tr -dc 0-9; }
movements="$(count MOVIMENTACAO)" postings="$(count LANCAMENTOS)"

run "IMP_DESPESAS:1203:1204:1211"
echo
echo "== before the second run: $movements movements, $postings postings;" \
  "after: $(count MOVIMENTACAO) movements, $(count LANCAMENTOS) postings"
[ "$movements" = "$(count MOVIMENTACAO)" ] && [ "$postings" = "$(count LANCAMENTOS)" ] ||
  { echo "the second run posted again"; exit 1; }
