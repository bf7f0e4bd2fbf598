#!/bin/sh
# Builds the libFuzzer target of the .dbf/.dbt/.ntx readers with clang (the engine's sources as
# the build lists them, with the address and undefined-behaviour sanitizers), runs every kept
# input once under them, each named, then fuzzes for a bounded time. Inputs that crash land in
# tests/fixtures/fuzz-regressions (kept as regression fixtures, also run by tests_dbf).
# Usage: tests/fuzz/run.sh [seconds] (default 60).
set -eu
SEGUNDOS=${1:-60}
RAIZ=$(cd "$(dirname "$0")/../.." && pwd)
SAIDA=${TECORA_FUZZ_DIR:-$RAIZ/build-fuzz}
LANCADOR=""
command -v ccache >/dev/null 2>&1 && LANCADOR="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
cmake -S "$RAIZ" -B "$SAIDA" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTECORA_FUZZ=ON -DTECORA_BUILD_BENCH=OFF $LANCADOR >/dev/null
cmake --build "$SAIDA" --target fuzz_dbf -j"$(nproc)"
echo "Kept inputs under the sanitizers:"
"$SAIDA/fuzz_dbf" "$RAIZ"/tests/fixtures/fuzz-regressions/*
mkdir -p "$SAIDA/corpus"
python3 "$RAIZ/tests/fuzz/semente.py" "$SAIDA/corpus"
cp "$RAIZ"/tests/fixtures/fuzz-regressions/* "$SAIDA/corpus/" 2>/dev/null || true
"$SAIDA/fuzz_dbf" -max_total_time="$SEGUNDOS" -max_len=65536 -timeout=10 -rss_limit_mb=1024 \
  -artifact_prefix="$RAIZ/tests/fixtures/fuzz-regressions/" -print_final_stats=1 "$SAIDA/corpus"
