#!/usr/bin/env bash
# The delta codec against bsdiff, zstd --patch-from and xdelta3 on real release pairs:
# two versions of each program, from Debian packages (bookworm and its security
# updates) and npm packages. Prints, per pair, the new file's size, bsdiff's and our
# delta's bytes, make and apply time (s) and peak memory (KB) of both; then totals
# with zstd, xdelta3 and gzip -6. RESULTS.md holds a run.
# Usage: bench/delta_codec/release_pairs.sh PAK [WORK_DIR]
set -euo pipefail
pak=$(realpath "$1")
work=${2:-/tmp/delta-release-pairs}
mkdir -p "$work"/{apt/lists/partial,apt/cache/archives/partial,debs,x,files,out}
cd "$work"

# A private apt configuration: the system's is left alone.
printf '%s\n' 'deb http://deb.debian.org/debian bookworm main' \
  'deb http://deb.debian.org/debian-security bookworm-security main' >apt/src.list
apt=(-o Dir::Etc::SourceList="$work/apt/src.list" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache")
if [ ! -f files/sshd.new ]; then
  apt-get "${apt[@]}" update >/dev/null
  (cd debs && apt-get "${apt[@]}" download libssl3=3.0.20-1~deb12u2 libssl3=3.0.22-1~deb12u2 \
    libc6=2.36-9+deb12u14 libc6=2.36-9+deb12u15 python3.11-minimal=3.11.2-6+deb12u8 \
    python3.11-minimal=3.11.2-6+deb12u9 postgresql-15=15.18-0+deb12u1 postgresql-15=15.20-0+deb12u1 \
    openssh-server=1:9.2p1-2+deb12u9 openssh-server=1:9.2p1-2+deb12u10 libnss3=2:3.87.1-1+deb12u2 \
    libnss3=2:3.87.1-1+deb12u4 >/dev/null)
  for spec in @esbuild/win32-x64@0.19.11 @esbuild/win32-x64@0.19.12 @esbuild/linux-x64@0.19.11 \
    @esbuild/linux-x64@0.19.12 @rollup/rollup-win32-x64-msvc@4.9.5 @rollup/rollup-win32-x64-msvc@4.9.6 \
    lightningcss-win32-x64-msvc@1.22.0 lightningcss-win32-x64-msvc@1.22.1; do
    (cd debs && npm pack --silent "$spec" >/dev/null)
  done
  for f in debs/*.deb; do mkdir -p "x/$(basename "$f" .deb)" && dpkg-deb -x "$f" "x/$(basename "$f" .deb)"; done
  for f in debs/*.tgz; do mkdir -p "x/$(basename "$f" .tgz)" && tar xzf "$f" -C "x/$(basename "$f" .tgz)"; done
  pair() { cp $2 "files/$1.old"; cp $3 "files/$1.new"; }
  pair libcrypto.so.3 'x/libssl3_3.0.20*/usr/lib/x86_64-linux-gnu/libcrypto.so.3' 'x/libssl3_3.0.22*/usr/lib/x86_64-linux-gnu/libcrypto.so.3'
  pair libssl.so.3 'x/libssl3_3.0.20*/usr/lib/x86_64-linux-gnu/libssl.so.3' 'x/libssl3_3.0.22*/usr/lib/x86_64-linux-gnu/libssl.so.3'
  pair libc.so.6 'x/libc6_*u14*/lib/x86_64-linux-gnu/libc.so.6' 'x/libc6_*u15*/lib/x86_64-linux-gnu/libc.so.6'
  pair python3.11 'x/python3.11-minimal_*u8*/usr/bin/python3.11' 'x/python3.11-minimal_*u9*/usr/bin/python3.11'
  pair postgres 'x/postgresql-15_15.18*/usr/lib/postgresql/15/bin/postgres' 'x/postgresql-15_15.20*/usr/lib/postgresql/15/bin/postgres'
  pair sshd 'x/openssh-server_*u9_*/usr/sbin/sshd' 'x/openssh-server_*u10_*/usr/sbin/sshd'
  pair libnss3.so 'x/libnss3_*u2*/usr/lib/x86_64-linux-gnu/libnss3.so' 'x/libnss3_*u4*/usr/lib/x86_64-linux-gnu/libnss3.so'
  pair esbuild 'x/esbuild-linux-x64-0.19.11/package/bin/esbuild' 'x/esbuild-linux-x64-0.19.12/package/bin/esbuild'
  pair esbuild.exe 'x/esbuild-win32-x64-0.19.11/package/esbuild.exe' 'x/esbuild-win32-x64-0.19.12/package/esbuild.exe'
  pair rollup.node 'x/rollup-rollup-win32-x64-msvc-4.9.5/package/*.node' 'x/rollup-rollup-win32-x64-msvc-4.9.6/package/*.node'
  pair lightningcss.node 'x/lightningcss-win32-x64-msvc-1.22.0/package/*.node' 'x/lightningcss-win32-x64-msvc-1.22.1/package/*.node'
fi

cd files
out=../out
timed() { /usr/bin/time -f "%e %M" -o "$1" "${@:2}"; }
field() { cut -d' ' -f"$2" "$1"; }
printf "%-18s %9s %9s %9s %6s | %6s %6s %7s %7s | %5s %5s %6s %6s\n" pair new bsdiff ours ratio \
  bs_mk our_mk bs_KB our_KB bs_ap our_ap bs_KB our_KB
tb=0 to=0 tz=0 tx=0 tg=0
for old in *.old; do
  n=${old%.old}
  timed $out/$n.bsmk bsdiff "$n.old" "$n.new" "$out/$n.bsdiff"
  timed $out/$n.bsap bspatch "$n.old" "$out/$n.bsout" "$out/$n.bsdiff"
  timed $out/$n.mk "$pak" delta make "$n.old" "$n.new" "$out/$n.pudl"
  timed $out/$n.ap "$pak" delta apply "$n.old" "$out/$n.pudl" "$out/$n.out"
  cmp -s "$out/$n.out" "$n.new" || { echo "$n: applied delta differs from NEW" >&2; exit 1; }
  zstd -q -19 --long=27 --patch-from="$n.old" "$n.new" -o "$out/$n.zst" -f 2>/dev/null
  xdelta3 -9 -f -e -s "$n.old" "$n.new" "$out/$n.xd3"
  b=$(stat -c %s "$out/$n.bsdiff") o=$(stat -c %s "$out/$n.pudl")
  tb=$((tb + b)) to=$((to + o)) tz=$((tz + $(stat -c %s "$out/$n.zst"))) tx=$((tx + $(stat -c %s "$out/$n.xd3")))
  tg=$((tg + $(gzip -6c "$n.new" | wc -c)))
  printf "%-18s %9d %9d %9d %6.3f | %6s %6s %7s %7s | %5s %5s %6s %6s\n" "$n" "$(stat -c %s "$n.new")" "$b" "$o" \
    "$(echo "$o/$b" | bc -l)" "$(field $out/$n.bsmk 1)" "$(field $out/$n.mk 1)" "$(field $out/$n.bsmk 2)" \
    "$(field $out/$n.mk 2)" "$(field $out/$n.bsap 1)" "$(field $out/$n.ap 1)" "$(field $out/$n.bsap 2)" "$(field $out/$n.ap 2)"
done
echo "total bytes: ours $to, bsdiff $tb ($(echo "scale=3; $to/$tb" | bc)x), zstd -19 --patch-from $tz, xdelta3 -9 $tx, gzip -6 of NEW $tg"
