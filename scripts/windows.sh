#!/usr/bin/env bash
# Tecora for Windows, cross-compiled on Debian 12 with MinGW-w64 (as root, from any folder):
#   bash scripts/windows.sh            installs what it needs, builds build-windows/tecora.exe
#                                      and build-windows/tecora-dbf.exe (no DLL of ours)
#   bash scripts/windows.sh --test     also builds the Windows test programs and the installer and
#                                      runs them, and tecora.exe itself, under wine64 in a private
#                                      WINEPREFIX
#   bash scripts/windows.sh --package  also writes build-windows/tecora-<version>-win64.zip and
#                                      the installer build-windows/tecora-<version>-win64.msi
set -euo pipefail
cd "$(dirname "$0")/.."

modo=build
case "${1:-}" in
  "") ;;
  --test) modo=test ;;
  --package) modo=package ;;
  *) echo "uso: bash scripts/windows.sh [--test | --package]" >&2; exit 2 ;;
esac

PACKAGES=(cmake g++-mingw-w64-x86-64-posix mingw-w64 firebird-dev)
# The MSI installer is made with wixl (the tests read it back with msitools). Wine for the tests;
# Xvfb, xdotool and netpbm for the dialog check and its screenshots.
[ "$modo" != build ] && PACKAGES+=(wixl msitools)
[ "$modo" = test ] && PACKAGES+=(wine64 googletest python3 xvfb xdotool x11-apps netpbm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

testes=OFF
[ "$modo" = test ] && testes=ON
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTECORA_BUILD_BENCH=OFF -DTECORA_BUILD_TESTS=$testes >/dev/null
alvos=(tecora tecora-dbf)
[ "$modo" = test ] && alvos+=(tests_windows)
cmake --build build-windows -j2 --target "${alvos[@]}"

# Self-contained: the executables import only DLLs that every Windows has.
for exe in build-windows/tecora.exe build-windows/tecora-dbf.exe; do
  proprias=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|ole32|advapi32|msvcrt|odbc32|ws2_32|shlwapi|api-ms-win-.*)\.dll$' || true)
  if [ -n "$proprias" ]; then
    echo "$exe needs DLLs that Windows lacks: $proprias" >&2
    exit 1
  fi
done
echo "built: build-windows/tecora.exe build-windows/tecora-dbf.exe"

if [ "$modo" != build ]; then
  cmake --build build-windows --target package_windows
  echo "built: build-windows/tecora-*-win64.zip build-windows/tecora-*-win64.msi"
fi
if [ "$modo" = test ]; then
  exec bash tests/windows/run.sh build-windows
fi
