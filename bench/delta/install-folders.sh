#!/usr/bin/env bash
# Lays the release pairs fetched by fetch-pairs.sh out as two install folders with the same
# relative names, OUT/OLD/ID/NAME (the old versions) and OUT/NEW/ID/NAME (the new ones; a
# name past the 31 bytes of a pack entry's name becomes ID/ID.EXTENSION), for
# round trips of `pak diff OUT/OLD OUT/NEW PACKAGE` and the installer on a copy of OUT/OLD.
#
# Usage: bench/delta/install-folders.sh [--only ID[,ID...]] [--link] CORPUS_DIR OUT
#   --only  lay out only these pairs
#   --link  hard-link the files instead of copying them (saves space; only for readers:
#           an installer run must work on a copy, or it changes the corpus)
# OUT/OLD and OUT/NEW must not exist yet, or be empty.
set -euo pipefail

only=
link=0
args=()
while [ $# -gt 0 ]; do
  case $1 in
  --only)
    only=,$2,
    shift
    ;;
  --link) link=1 ;;
  -h | --help)
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  -*)
    echo "install-folders: unknown option $1" >&2
    exit 2
    ;;
  *) args+=("$1") ;;
  esac
  shift
done
if [ ${#args[@]} -ne 2 ]; then
  echo "usage: install-folders.sh [--only ID[,ID...]] [--link] CORPUS_DIR OUT" >&2
  exit 2
fi
corpus=${args[0]}
out=${args[1]}
[ -f "$corpus/pairs.txt" ] || {
  echo "install-folders: $corpus/pairs.txt is missing: fetch the pairs first (bench/delta/fetch-pairs.sh $corpus)" >&2
  exit 2
}
for side in OLD NEW; do
  if [ -e "$out/$side" ] && [ -n "$(ls -A "$out/$side")" ]; then
    echo "install-folders: $out/$side is not empty" >&2
    exit 2
  fi
done
mkdir -p "$out/OLD" "$out/NEW"

count=0
bytes_old=0
bytes_new=0
while read -r id _ _ _ _ _ path old_size _ new_size _; do
  [ -n "$only" ] && [[ $only != *",$id,"* ]] && continue
  name=$(basename "$path")
  # A package stores a changed loose file under its relative name, and a pack's entry
  # names hold at most 31 bytes: a longer ID/NAME becomes ID/ID.EXTENSION.
  relative=$id/$name
  [ ${#relative} -le 31 ] || relative=$id/$id.${name##*.}
  [ ${#relative} -le 31 ] || {
    echo "install-folders: $id/$name has no short enough name (31 bytes)" >&2
    exit 1
  }
  for side in old new; do
    from=$corpus/$id/$side/$name
    to=$out/${side^^}/$relative
    [ -f "$from" ] || {
      echo "install-folders: $from is missing (fetch-pairs.sh $corpus)" >&2
      exit 1
    }
    mkdir -p "$(dirname "$to")"
    if [ $link -eq 1 ]; then ln "$from" "$to"; else cp --reflink=auto "$from" "$to"; fi
  done
  count=$((count + 1))
  bytes_old=$((bytes_old + old_size))
  bytes_new=$((bytes_new + new_size))
done <"$corpus/pairs.txt"
echo "install-folders: $count pairs: $out/OLD ($bytes_old bytes) and $out/NEW ($bytes_new bytes)"
