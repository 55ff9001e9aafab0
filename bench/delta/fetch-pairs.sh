#!/usr/bin/env bash
# Downloads the release pairs listed in pairs.txt (two versions of one Debian or npm package,
# one file taken from each) into CORPUS_DIR, laid out as CORPUS_DIR/ID/old/NAME and
# CORPUS_DIR/ID/new/NAME, and checks each file against the sha256 recorded in pairs.txt.
#
# Usage: bench/delta/fetch-pairs.sh [--record] [--only ID[,ID...]] [CORPUS_DIR]
#   CORPUS_DIR  where the pairs go (default /work/corpus/pairs; keep it outside the repository)
#   --record    rewrite pairs.txt with the sizes and sha256 of the files fetched (for a new list)
#   --only      fetch only these pair ids
# A pair whose download fails, whose file is missing from the package or whose sha256 differs
# from the recorded one is skipped with a message; the others are still fetched. Exits 1 when
# any pair was skipped. Debian downloads use apt-get (run `apt-get update` first, as root);
# npm downloads use `npm pack`.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
manifest=$here/pairs.txt
record=0
only=
corpus=
while [ $# -gt 0 ]; do
  case $1 in
  --record) record=1 ;;
  --only)
    only=,$2,
    shift
    ;;
  -h | --help)
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  -*)
    echo "fetch-pairs: unknown option $1" >&2
    exit 2
    ;;
  *) corpus=$1 ;;
  esac
  shift
done
corpus=${corpus:-/work/corpus/pairs}
mkdir -p "$corpus" || exit 2
corpus=$(cd "$corpus" && pwd)

for tool in sha256sum stat tar; do
  command -v $tool >/dev/null || {
    echo "fetch-pairs: $tool is missing" >&2
    exit 2
  }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/fetch-pairs.XXXXXX")
trap 'rm -rf "$work"' EXIT
apt_updated=0

# fetch_deb PACKAGE VERSION DEST: unpacks that version of the Debian package into DEST.
fetch_deb() {
  local package=$1 version=$2 dest=$3 dl=$work/dl
  command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null || {
    echo "apt-get and dpkg-deb are needed for Debian packages"
    return 1
  }
  rm -rf "$dl" && mkdir -p "$dl"
  if ! (cd "$dl" && apt-get download -qq "$package=$version" >/dev/null 2>&1); then
    # The package lists may predate the version: refresh them once, as root, and retry.
    if [ $apt_updated -eq 0 ] && [ "$(id -u)" -eq 0 ]; then
      apt_updated=1
      apt-get update -qq >/dev/null 2>&1
      (cd "$dl" && apt-get download -qq "$package=$version" >/dev/null 2>&1) || {
        echo "apt-get download $package=$version failed (is that version still on the mirror?)"
        return 1
      }
    else
      echo "apt-get download $package=$version failed (is that version still on the mirror?)"
      return 1
    fi
  fi
  local deb
  deb=$(ls "$dl"/*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || {
    echo "apt-get download $package=$version left no .deb"
    return 1
  }
  dpkg-deb -x "$deb" "$dest" || {
    echo "dpkg-deb -x $(basename "$deb") failed"
    return 1
  }
  rm -f "$deb"
}

# fetch_npm PACKAGE VERSION DEST: unpacks that version of the npm package into DEST (the
# tarball's package/ folder becomes DEST).
fetch_npm() {
  local package=$1 version=$2 dest=$3 dl=$work/dl
  command -v npm >/dev/null || {
    echo "npm is needed for npm packages"
    return 1
  }
  rm -rf "$dl" && mkdir -p "$dl"
  (cd "$dl" && npm pack --loglevel=error "$package@$version" >/dev/null 2>"$dl/npm.err") || {
    echo "npm pack $package@$version failed: $(grep -v 'complete log' "$dl/npm.err" | head -2 | tr '\n' ' ')"
    return 1
  }
  local tgz
  tgz=$(ls "$dl"/*.tgz 2>/dev/null | head -1)
  [ -n "$tgz" ] || {
    echo "npm pack $package@$version left no tarball"
    return 1
  }
  mkdir -p "$dest" && tar -xzf "$tgz" -C "$dest" --strip-components=1 || {
    echo "unpacking $(basename "$tgz") failed"
    return 1
  }
  rm -f "$tgz"
}

# fetch_one SOURCE PACKAGE VERSION PATH OUT: puts PATH of that package version at OUT.
fetch_one() {
  local source=$1 package=$2 version=$3 path=$4 out=$5 tree=$work/tree
  rm -rf "$tree" && mkdir -p "$tree"
  case $source in
  deb) fetch_deb "$package" "$version" "$tree" || return 1 ;;
  npm) fetch_npm "$package" "$version" "$tree" || return 1 ;;
  *)
    echo "unknown source '$source'"
    return 1
    ;;
  esac
  if [ ! -f "$tree/$path" ]; then
    echo "$path is not in $package $version; its larger files:"
    (cd "$tree" && find . -type f -size +500k -printf '    %P (%s bytes)\n' | head -20)
    return 1
  fi
  mkdir -p "$(dirname "$out")"
  cp -L "$tree/$path" "$out.part" && mv "$out.part" "$out"
  rm -rf "$tree"
}

fetched=0
skipped=0
out_manifest=$work/pairs.txt
corpus_list=$corpus/pairs.txt.new
: >"$corpus_list"
while IFS= read -r line; do
  case $line in
  '#'* | '')
    echo "$line" >>"$out_manifest"
    continue
    ;;
  esac
  read -r id kind source package old_version new_version path old_size old_sha new_size new_sha <<<"$line"
  if [ -n "$only" ] && [[ $only != *",$id,"* ]]; then
    echo "$line" >>"$out_manifest"
    # Still listed in the corpus when fetched before.
    name=$(basename "$path")
    [ -f "$corpus/$id/old/$name" ] && [ -f "$corpus/$id/new/$name" ] && echo "$line" >>"$corpus_list"
    continue
  fi
  name=$(basename "$path")
  ok=1
  for side in old new; do
    if [ $side = old ]; then version=$old_version want=$old_sha; else version=$new_version want=$new_sha; fi
    file=$corpus/$id/$side/$name
    have=
    [ -f "$file" ] && have=$(sha256sum "$file" | cut -d' ' -f1)
    if [ -n "$have" ] && { [ "$have" = "$want" ] || { [ "$want" = - ] && [ $record -eq 1 ]; }; }; then
      continue # already fetched
    fi
    rm -rf "${corpus:?}/${id:?}/$side"
    if ! message=$(fetch_one "$source" "$package" "$version" "$path" "$file"); then
      echo "fetch-pairs: skipping $id ($package $version): $message" >&2
      ok=0
      break
    fi
    have=$(sha256sum "$file" | cut -d' ' -f1)
    if [ "$want" != - ] && [ "$have" != "$want" ] && [ $record -eq 0 ]; then
      echo "fetch-pairs: skipping $id: $package $version's $path has sha256 $have, pairs.txt records $want" >&2
      rm -rf "${corpus:?}/${id:?}/$side"
      ok=0
      break
    fi
  done
  if [ $ok -eq 0 ]; then
    skipped=$((skipped + 1))
    echo "$line" >>"$out_manifest"
    continue
  fi
  old_file=$corpus/$id/old/$name
  new_file=$corpus/$id/new/$name
  old_size=$(stat -c %s "$old_file")
  new_size=$(stat -c %s "$new_file")
  old_sha=$(sha256sum "$old_file" | cut -d' ' -f1)
  new_sha=$(sha256sum "$new_file" | cut -d' ' -f1)
  if [ "$old_sha" = "$new_sha" ]; then
    echo "fetch-pairs: note: $id's two versions are identical (no delta to measure)" >&2
  fi
  entry="$id $kind $source $package $old_version $new_version $path $old_size $old_sha $new_size $new_sha"
  echo "$entry" >>"$out_manifest"
  echo "$entry" >>"$corpus_list"
  fetched=$((fetched + 1))
  printf 'fetch-pairs: %-12s %-4s %s %s -> %s (%s: %s -> %s bytes)\n' "$id" "$kind" "$package" \
    "$old_version" "$new_version" "$name" "$old_size" "$new_size"
done <"$manifest"

# The corpus keeps the list of what it holds, which run.sh and install-folders.sh read.
mv "$corpus_list" "$corpus/pairs.txt"
if [ $record -eq 1 ]; then
  cp "$out_manifest" "$manifest"
  echo "fetch-pairs: recorded sizes and sha256 in $manifest"
fi
echo "fetch-pairs: $fetched pairs in $corpus, $skipped skipped"
[ $skipped -eq 0 ]
