#!/usr/bin/env bash
# The delta bench: for each release pair fetched by fetch-pairs.sh, side by side in one run,
#   gzip -6 of the new file (the baseline: shipping the changed file whole, compressed),
#   bsdiff / bspatch, zstd -19 --patch-from, xdelta3 -9, and pak delta make / pak delta apply;
# the size of each, its make and apply time and peak memory (/usr/bin/time), and a check that
# every apply gives back the new file byte for byte. Prints a table per pair and the totals.
#
# Usage: bench/delta/run.sh [--repeat N] [--only ID[,ID...]] [--tools LIST] [--tsv FILE]
#                           [CORPUS_DIR [PAK]]
#   CORPUS_DIR  the pairs (default /work/corpus/pairs)
#   PAK         the pak to measure (default $PAK, else build/release/tools/pak, else
#               build/debug/tools/pak); a pak without `pak delta` leaves its column empty
#   --repeat N  run each make and apply N times; times and memory are the medians (default 1)
#   --tools     comma-separated subset of gzip,bsdiff,zstd,xdelta3,pak (gzip is always run)
#   --tsv FILE  also write one line per pair and tool: id tool size make_cpu_s make_kib
#               apply_cpu_s apply_kib equal kind old_size new_size make_wall_s apply_wall_s
# Times are CPU seconds (user + system); the wall-clock totals are printed too.
# Runs one tool at a time, single-threaded. Exits 1 when an apply did not give the new file.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
repeat=1
only=
tools=gzip,bsdiff,zstd,xdelta3,pak
tsv=
args=()
while [ $# -gt 0 ]; do
  case $1 in
  --repeat)
    repeat=$2
    shift
    ;;
  --only)
    only=,$2,
    shift
    ;;
  --tools)
    tools=gzip,$2
    shift
    ;;
  --tsv)
    tsv=$2
    shift
    ;;
  -h | --help)
    sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  -*)
    echo "run: unknown option $1" >&2
    exit 2
    ;;
  *) args+=("$1") ;;
  esac
  shift
done
corpus=${args[0]:-/work/corpus/pairs}
pak=${args[1]:-${PAK:-}}
if [ -z "$pak" ]; then
  for candidate in "$repo/build/release/tools/pak" "$repo/build/debug/tools/pak"; do
    [ -x "$candidate" ] && pak=$candidate && break
  done
fi
[[ $repeat =~ ^[1-9][0-9]*$ ]] || {
  echo "run: --repeat takes a positive count" >&2
  exit 2
}
[ -f "$corpus/pairs.txt" ] || {
  echo "run: $corpus/pairs.txt is missing: fetch the pairs first (bench/delta/fetch-pairs.sh $corpus)" >&2
  exit 2
}
use() { [[ ,$tools, == *",$1,"* ]]; }

# The comparison tools, from Debian; installed when missing and we are root.
need=()
use bsdiff && ! command -v bsdiff >/dev/null && need+=(bsdiff)
use zstd && ! command -v zstd >/dev/null && need+=(zstd)
use xdelta3 && ! command -v xdelta3 >/dev/null && need+=(xdelta3)
[ -x /usr/bin/time ] || need+=(time)
command -v gzip >/dev/null || need+=(gzip)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "run: installing ${need[*]}"
    apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${need[@]}" >/dev/null || {
      echo "run: could not install ${need[*]}" >&2
      exit 2
    }
  else
    echo "run: missing ${need[*]}: install them (apt-get install ${need[*]}) or run as root" >&2
    exit 2
  fi
fi

if use pak; then
  if [ -z "$pak" ] || [ ! -x "$pak" ]; then
    echo "run: NOTE: no pak given (or not executable: '$pak'); the pak column stays empty" >&2
    tools=${tools//,pak/}
  elif ! "$pak" --help 2>&1 | grep -qE '^[[:space:]]+delta([[:space:]]|$)' ||
    ! "$pak" delta --help 2>&1 | grep -qE '^[[:space:]]+make([[:space:]]|$)' ||
    ! "$pak" delta --help 2>&1 | grep -qE '^[[:space:]]+apply([[:space:]]|$)'; then
    echo "run: NOTE: $pak has no 'pak delta make' / 'pak delta apply' (a build without the delta" \
      "codec); the pak column stays empty" >&2
    tools=${tools//,pak/}
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/delta-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure CMD...: runs the command $repeat times under /usr/bin/time and sets m_time
# (median CPU seconds, user + system: on a shared machine the wall clock says more about
# the neighbours than about the tool), m_wall (median wall seconds) and m_kib (median peak
# resident KiB); m_fail=1 when a run failed.
measure() {
  local cpus=() walls=() kibs=() i kib wall user sys
  m_fail=0
  for ((i = 0; i < repeat; i++)); do
    if ! /usr/bin/time -f '%M %e %U %S' -o "$work/time" "$@" >"$work/cmd.out" 2>"$work/cmd.err"; then
      m_fail=1
      echo "run:   failed: $* : $(tail -2 "$work/cmd.err" | tr '\n' ' ')" >&2
    fi
    read -r kib wall user sys < <(tail -1 "$work/time")
    kibs+=("$kib")
    walls+=("$wall")
    cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')")
  done
  m_time=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}')
  m_wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}')
  m_kib=$(printf '%s\n' "${kibs[@]}" | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}')
}

# window_log SIZE: the smallest power-of-two exponent covering SIZE bytes (at least 27).
window_log() {
  local size=$1 log=10
  while [ $((1 << log)) -lt "$size" ]; do log=$((log + 1)); done
  [ $log -lt 27 ] && log=27
  echo $log
}

results=$work/results.tsv
: >"$results"
bad=0
# Smallest pairs first, so that a partial run already says something.
sort -k10,10n "$corpus/pairs.txt" | while read -r id kind _ package old_version new_version path old_size _ new_size _; do
  [ -n "$only" ] && [[ $only != *",$id,"* ]] && continue
  name=$(basename "$path")
  old=$corpus/$id/old/$name
  new=$corpus/$id/new/$name
  if [ ! -f "$old" ] || [ ! -f "$new" ]; then
    echo "run: skipping $id: $old or $new is missing (fetch-pairs.sh $corpus)" >&2
    continue
  fi
  patch=$work/patch
  out=$work/out
  big=$old_size
  [ "$new_size" -gt "$big" ] && big=$new_size
  wlog=$(window_log "$big")
  long=()
  [ "$wlog" -gt 27 ] && long=(--long="$wlog")
  echo "run: $id ($kind, $package $old_version -> $new_version, $name: $old_size -> $new_size bytes)" >&2
  # xdelta3's source window (64 MiB by default) must cover the old file, or it finds no
  # matches past it; it is left at the default below that, as it costs memory.
  xwindow=()
  [ "$old_size" -gt $((64 << 20)) ] && xwindow=(-B "$((1 << (wlog > 31 ? 31 : wlog)))")
  for tool in gzip bsdiff zstd xdelta3 pak; do
    use $tool || continue
    rm -f "$patch" "$out"
    case $tool in
    gzip)
      measure sh -c 'gzip -6 -n -c "$1" >"$2"' sh "$new" "$patch"
      mt=$m_time mw=$m_wall mk=$m_kib mf=$m_fail
      measure sh -c 'gzip -d -c "$1" >"$2"' sh "$patch" "$out"
      ;;
    bsdiff)
      measure bsdiff "$old" "$new" "$patch"
      mt=$m_time mw=$m_wall mk=$m_kib mf=$m_fail
      measure bspatch "$old" "$out" "$patch"
      ;;
    zstd)
      measure zstd -q -f -19 --single-thread "${long[@]}" --patch-from="$old" "$new" -o "$patch"
      mt=$m_time mw=$m_wall mk=$m_kib mf=$m_fail
      measure zstd -q -f -d "${long[@]}" --patch-from="$old" "$patch" -o "$out"
      ;;
    xdelta3)
      measure xdelta3 -f -9 -e "${xwindow[@]}" -s "$old" "$new" "$patch"
      mt=$m_time mw=$m_wall mk=$m_kib mf=$m_fail
      measure xdelta3 -f -d "${xwindow[@]}" -s "$old" "$patch" "$out"
      ;;
    pak)
      measure "$pak" delta make "$old" "$new" "$patch"
      mt=$m_time mw=$m_wall mk=$m_kib mf=$m_fail
      measure "$pak" delta apply "$old" "$patch" "$out"
      ;;
    esac
    at=$m_time aw=$m_wall ak=$m_kib af=$m_fail
    size=$(stat -c %s "$patch" 2>/dev/null || echo 0)
    ok=yes
    if [ "$mf" -ne 0 ] || [ "$af" -ne 0 ] || ! cmp -s "$out" "$new"; then
      ok=NO
      echo "run: $tool on $id did not give back the new file" >&2
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "$tool" "$size" "$mt" "$mk" "$at" "$ak" "$ok" \
      "$kind" "$old_size" "$new_size" "$mw" "$aw" >>"$results"
  done
  rm -f "$patch" "$out"
done

[ -n "$tsv" ] && cp "$results" "$tsv"
grep -q $'\tNO\t' "$results" && bad=1

# The tables, in Markdown (readable as they are, and pasted into the README).
awk -F'\t' -v tools="$tools" '
function mib(kib) { return sprintf("%.1f", kib / 1024) }
function pct(a, b) { return b > 0 ? sprintf("%.1f %%", 100 * a / b) : "-" }
function median(arr, n,   i, j, t) {
  for (i = 2; i <= n; i++) { t = arr[i]; for (j = i - 1; j >= 1 && arr[j] > t; j--) arr[j + 1] = arr[j]; arr[j + 1] = t }
  return n == 0 ? 0 : (n % 2 ? arr[(n + 1) / 2] : (arr[n / 2] + arr[n / 2 + 1]) / 2)
}
{
  id = $1; tool = $2
  if (!(id in seen)) { seen[id] = 1; ids[++nid] = id; kind[id] = $9; osz[id] = $10; nsz[id] = $11 }
  size[id, tool] = $3; mt[id, tool] = $4; mw[id, tool] = $12; aw[id, tool] = $13; mk[id, tool] = $5; at[id, tool] = $6; ak[id, tool] = $7; ok[id, tool] = $8
  has[tool] = 1
}
END {
  nt = split(tools, tl, ",")
  label["gzip"] = "gzip -6"; label["bsdiff"] = "bsdiff"; label["zstd"] = "zstd -19 --patch-from"
  label["xdelta3"] = "xdelta3 -9"; label["pak"] = "pak delta"
  for (i = 1; i <= nid; i++) {
    id = ids[i]
    printf "\n### %s (%s): %d -> %d bytes\n\n", id, toupper(kind[id]), osz[id], nsz[id]
    print "| tool | size | % of gzip -6 | make s | make MiB | apply s | apply MiB | equal |"
    print "|---|---:|---:|---:|---:|---:|---:|---|"
    for (t = 1; t <= nt; t++) {
      tool = tl[t]
      if (!((id, tool) in size)) continue
      printf "| %s | %d | %s | %.2f | %s | %.2f | %s | %s |\n", label[tool], size[id, tool], \
        pct(size[id, tool], size[id, "gzip"]), mt[id, tool], mib(mk[id, tool]), at[id, tool], mib(ak[id, tool]), ok[id, tool]
      total[tool] += size[id, tool]; tmake[tool] += mt[id, tool]; tapply[tool] += at[id, tool]
      wmake[tool] += mw[id, tool]; wapply[tool] += aw[id, tool]
      if (mk[id, tool] > pmake[tool]) pmake[tool] = mk[id, tool]
      if (ak[id, tool] > papply[tool]) papply[tool] = ak[id, tool]
      if (ok[id, tool] != "yes") nbad[tool]++
      if (size[id, "gzip"] > 0) { n = ++nfrac[tool]; frac[tool, n] = 100 * size[id, tool] / size[id, "gzip"] }
      if (kind[id] == "elf") ktotal["elf", tool] += size[id, tool]; else ktotal["pe", tool] += size[id, tool]
      big = osz[id] > nsz[id] ? osz[id] : nsz[id]
      if (tool == "pak" && mk[id, tool] * 1024 / big > worst_ratio) { worst_ratio = mk[id, tool] * 1024 / big; worst_id = id }
    }
    if (osz[id] > largest) largest = osz[id]
    if (nsz[id] > largest) largest = nsz[id]
  }
  printf "\n### Totals over %d pairs (largest file %.1f MiB)\n\n", nid, largest / 1048576
  print "| tool | total bytes | % of gzip -6 | ELF % | PE % | median file % | make s | make wall s | max make MiB | apply s | apply wall s | max apply MiB | all equal |"
  print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  for (t = 1; t <= nt; t++) {
    tool = tl[t]
    if (!(tool in has)) continue
    n = nfrac[tool]; delete tmp
    for (j = 1; j <= n; j++) tmp[j] = frac[tool, j]
    printf "| %s | %d | %s | %s | %s | %.1f %% | %.1f | %.1f | %s | %.1f | %.1f | %s | %s |\n", label[tool], total[tool], \
      pct(total[tool], total["gzip"]), pct(ktotal["elf", tool], ktotal["elf", "gzip"]), \
      pct(ktotal["pe", tool], ktotal["pe", "gzip"]), median(tmp, n), tmake[tool], wmake[tool], mib(pmake[tool]), \
      tapply[tool], wapply[tool], mib(papply[tool]), nbad[tool] ? "NO (" nbad[tool] ")" : "yes"
  }
  print ""
  if ("pak" in has && "bsdiff" in has) {
    printf "- pak delta total / bsdiff total: %.3f (target <= 0.85)\n", total["pak"] / total["bsdiff"]
    printf "- apply speed, bspatch time / pak time: %s (target >= 1)\n", (tapply["pak"] > 0 ? sprintf("%.2f", tapply["bsdiff"] / tapply["pak"]) : "n/a")
    printf "- make time, pak / bsdiff: %s (target <= 1)\n", (tmake["bsdiff"] > 0 ? sprintf("%.2f", tmake["pak"] / tmake["bsdiff"]) : "n/a")
    printf "- pak make peak memory / largest file: %.2f (%s MiB / %.1f MiB; target <= 6); worst pair %s: %.2f x its larger file\n", \
      pmake["pak"] * 1024 / largest, mib(pmake["pak"]), largest / 1048576, worst_id, worst_ratio
    printf "- pak apply peak resident memory: %s MiB (includes the mapped old file and the output pages)\n", mib(papply["pak"])
  } else {
    print "- pak delta: not measured (no pak with `pak delta` was given)"
  }
  if ("bsdiff" in has) {
    for (t = 1; t <= nt; t++) if (tl[t] != "gzip" && tl[t] != "bsdiff" && tl[t] != "pak" && (tl[t] in has))
      printf "- %s total / bsdiff total: %.3f\n", label[tl[t]], total[tl[t]] / total["bsdiff"]
  }
}' "$results"
exit $bad
