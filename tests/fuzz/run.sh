#!/bin/sh
# Builds the libFuzzer target for the .dbf/.dbt/.ntx readers with clang and runs it for a
# bounded time. Inputs that crash land in tests/fixtures/fuzz-regressions (kept as
# regression fixtures, run by tests_dbf). Usage: tests/fuzz/run.sh [seconds] (default 60).
set -eu
SEGUNDOS=${1:-60}
RAIZ=$(cd "$(dirname "$0")/../.." && pwd)
SAIDA=${TECORA_FUZZ_DIR:-$RAIZ/build-fuzz}
mkdir -p "$SAIDA/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I"$RAIZ/src" -I"$RAIZ/tests/fuzz" \
  "$RAIZ/tests/fuzz/fuzz_dbf.cpp" "$RAIZ/src/dbf/tabela.cpp" "$RAIZ/src/dbf/ntx.cpp" \
  "$RAIZ/src/dbf/expressao.cpp" "$RAIZ/src/dbf/verificacao.cpp" \
  "$RAIZ/src/platform/io.cpp" "$RAIZ/src/platform/codepage.cpp" -o "$SAIDA/fuzz_dbf"
python3 "$RAIZ/tests/fuzz/semente.py" "$SAIDA/corpus"
cp "$RAIZ"/tests/fixtures/fuzz-regressions/* "$SAIDA/corpus/" 2>/dev/null || true
"$SAIDA/fuzz_dbf" -max_total_time="$SEGUNDOS" -max_len=65536 -timeout=10 -rss_limit_mb=1024 \
  -artifact_prefix="$RAIZ/tests/fixtures/fuzz-regressions/" -print_final_stats=1 "$SAIDA/corpus"
