#!/usr/bin/env bash
# Builds the Debian package and tries it as an administrator would: installs it with
# `apt-get install ./tecora_*.deb` in a fresh Debian 12 root (debootstrap, minimal), then runs
# `tecora --version`, makes a sample installation from the packaged files and runs two jobs on
# it as an ordinary user, checking the interface file, the run log and the manual pages.
# Needs root (chroot, bind mounts) and the Debian mirror; scripts/test.sh runs it.
# Exit status: 0 passed, 1 failed, 77 no clean root can be made here (not root, no mirror, no
# mounts), so the package could not be tried.
# Usage: scripts/package-test.sh [--keep]   (--keep leaves the root for a look)
# The base root is made once and kept in $FRESH_DEBIAN_CACHE (default /var/tmp/fresh-debian).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="${BUILD_DIR:-$ROOT/build}"
keep=0
[ "${1:-}" = --keep ] && keep=1
[ "$(id -u)" = 0 ] || { echo "package-test: run as root (chroot)" >&2; exit 77; }
inicio=$SECONDS

# CPack's Debian generator reads the binaries' dependencies with file and dpkg-shlibdeps.
for p in file dpkg-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null; } ||
    { echo "package-test: $p cannot be installed" >&2; exit 1; }
done

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
rm -f "$BUILD"/tecora_*.deb
# Only what the package holds is built (no test or benchmark).
cmake --build "$BUILD" -j2 --target pacote >/dev/null
deb=$(ls "$BUILD"/tecora_*_amd64.deb)
echo "== $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg-deb -c "$deb" | awk '{print $6}' | grep -E 'bin/|man1/|doc/tecora/.|share/tecora/[^/]*/?$'

cache=${FRESH_DEBIAN_CACHE:-/var/tmp/fresh-debian}
base=$cache/bookworm-base
if [ ! -x "$base/bin/bash" ]; then
  command -v debootstrap >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null; } ||
    { echo "package-test: debootstrap cannot be installed" >&2; exit 77; }
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  echo "== making the base root (once)"
  mkdir -p "$cache"
  debootstrap --variant=minbase bookworm "$base" ${mirror:+"$mirror"} >"$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log" >&2; rm -rf "$base"; exit 77; }
  cp /etc/apt/sources.list.d/debian.sources "$base/etc/apt/sources.list.d/" 2>/dev/null || true
  [ -f "$base/etc/apt/sources.list.d/debian.sources" ] && : >"$base/etc/apt/sources.list"
fi

raiz=$(mktemp -d "$cache/pacote.XXXXXX")
montagens=(proc sys dev dev/pts)
limpar() {
  local i
  for ((i = ${#montagens[@]} - 1; i >= 0; i--)); do
    mountpoint -q "$raiz/${montagens[i]}" && umount -l "$raiz/${montagens[i]}"
  done
  if [ $keep = 1 ]; then echo "package-test: root kept at $raiz" >&2
  elif grep -qF " $raiz/" /proc/mounts; then echo "package-test: $raiz still has mounts" >&2
  else rm -rf "$raiz"; fi
}
trap limpar EXIT
cp -a "$base/." "$raiz/"
for m in "${montagens[@]}"; do
  mkdir -p "$raiz/$m"
  mount --bind "/$m" "$raiz/$m" || { echo "package-test: no bind mounts here" >&2; exit 77; }
done
cp /etc/resolv.conf "$raiz/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$raiz/root/"
na_raiz() {
  chroot "$raiz" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive bash -ec "$1" </dev/null
}

echo "== apt-get install ./$(basename "$deb") in a fresh Debian 12 root"
# No service may start inside the root.
na_raiz 'printf "#!/bin/sh\nexit 101\n" >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
  apt-get update -qq && cd /root && apt-get install -y -qq ./tecora_*_amd64.deb >/tmp/apt.log 2>&1 ||
  { tail -30 /tmp/apt.log; exit 1; }'

echo "== tecora --version; the sample installation: its check and two jobs as an ordinary user"
na_raiz '
  test -x /usr/bin/tecora -a -x /usr/bin/tecora-dbf
  test -s /usr/share/man/man1/tecora.1.gz -a -s /usr/share/man/man1/tecora-dbf.1.gz
  zcat /usr/share/man/man1/tecora.1.gz | grep -q "^\.SH STATUS DE SA"
  versao=$(tecora --version)
  echo "$versao"
  case "$versao" in "Tecora "[0-9]*.[0-9]*.[0-9]*) ;; *) exit 1 ;; esac
  # The documents: the copyright names the libraries it links or loads, the changelog this version.
  doc=/usr/share/doc/tecora
  test -s $doc/copyright -a -s $doc/changelog.gz -a -s $doc/README.md.gz
  for lib in unixODBC libltdl Firebird "GCC Runtime Library Exception" "GNU C Library"; do
    grep -q "$lib" $doc/copyright || { echo "copyright lacks $lib"; exit 1; }
  done
  zcat $doc/changelog.gz | head -1 | grep -q "^tecora (${versao#Tecora }) "
  zcat $doc/README.md.gz | grep -q "^## Installation check"
  # Every option and exit status of --help is in the manual page.
  pagina=$(zcat /usr/share/man/man1/tecora.1.gz | sed "s/\\\\-/-/g")
  for o in $(tecora --help | grep -oE -- "(^|[^A-Za-z0-9-])(--[a-z][a-z-]*|-h)\b" | grep -oE -- "-+[a-z][a-z-]*" | sort -u); do
    printf "%s\n" "$pagina" | grep -q -- "$o" || { echo "man tecora lacks $o"; exit 1; }
  done
  for st in $(tecora --help | sed -n "/^Status de saida:/,/^\$/p" | grep -oE "(: |; |^ +)[0-9]+ " | grep -oE "[0-9]+"); do
    printf "%s\n" "$pagina" | grep -qx "\.B $st" || { echo "man tecora lacks status $st"; exit 1; }
  done
  if tecora --version --check >/tmp/opcoes 2>&1; then exit 1; else test $? = 2; fi
  grep -q "^tecora: --version nao combina" /tmp/opcoes
  useradd -m operador
  su operador -s /bin/bash -c "
    set -e
    cp -r /usr/share/tecora/exemplo ~/exemplo && cd ~/exemplo && mkdir -p saida
    sed -e \"s#@PASTA@#\$PWD#g\" -e \"s#@VERSAO@#\$(tecora --version | cut -d\" \" -f2)#\" \
      MIRABE.INI.exemplo > MIRABE.INI
    tecora-dbf check dovane
    tecora --check \"\$PWD/MIRABE.INI\" </dev/null
    tecora \"\$PWD/MIRABE.INI|IMP_DESPESAS:1203:1204\" </dev/null
    tecora \"\$PWD/MIRABE.INI|ACON2000_LANCAMENTOS\" </dev/null
    ls saida/RVKAP*.in
    grep -c \"^=== execução \" ~/.local/state/tecora/tecora.log | grep -qx 2
    grep \"status \" ~/.local/state/tecora/tecora.log
    grep \"^arquivo gravado: \" ~/.local/state/tecora/tecora.log
  "'
echo "package-test: passed in $((SECONDS - inicio)) s"
