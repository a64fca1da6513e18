# Debian's source packages, fetched through a private apt sources list so
# that the machine's own apt configuration stays as it is. Sourced (not run)
# by scripts/build-libarchive.sh, which fetches libarchive for both programs,
# and by scripts/windows.sh, which fetches the Windows program's other
# libraries. Needs dpkg-dev (dpkg-source unpacks the packages) and xz-utils:
# the scripts that source it install them.

# libarchive comes from Debian 13 (trixie), on both systems: 3.6.2 (Debian
# 12's) fails RAR 2.9/3.x data that switches between PPMd and LZSS, and data
# of several LZSS blocks, which 3.7 reads; third_party/libarchive/patches
# carries the later upstream RAR fixes on top of it.
LIBARCHIVE_SUITE=trixie
LIBARCHIVE_VERSION=3.7

# fetch_debian_sources DIR PACKAGE/SUITE...
# Unpacks the named source packages into DIR (bookworm and trixie, main);
# DIR/apt holds the private list and its indexes.
fetch_debian_sources() {
  local dir=$1
  shift
  local apt=$dir/apt
  mkdir -p "$apt/lists/partial" "$apt/parts"
  # The machine's own list names the mirror; its deb lines become deb-src.
  local mirror
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null \
           | grep -E '^(URIs:|deb )' | grep -oE 'https?://[^ ]*' | grep -v security | head -1 || true)
  printf 'deb-src %s bookworm main\ndeb-src %s trixie main\n' \
    "${mirror:-http://deb.debian.org/debian}" "${mirror:-http://deb.debian.org/debian}" > "$apt/sources.list"
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts"
              -o Dir::State::Lists="$apt/lists" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq
  (cd "$dir" && apt-get "${opts[@]}" source -qq "$@" >/dev/null)
}

# source_dir DIR NAME: the unpacked source of package NAME in DIR, or nothing.
source_dir() { ls -d "$1"/"$2"-[0-9]*/ 2>/dev/null | head -1 | sed 's:/$::'; }

# libarchive_source DIR: prints the unpacked libarchive source in DIR,
# fetching it first when DIR has none of the wanted version.
libarchive_source() {
  local dir=$1 found
  found=$(ls -d "$dir"/libarchive-"$LIBARCHIVE_VERSION".*/ 2>/dev/null | head -1 | sed 's:/$::')
  if [ -z "$found" ]; then
    echo "== fetching libarchive's source (Debian's $LIBARCHIVE_SUITE)" >&2
    mkdir -p "$dir"
    # An older libarchive's source would be taken for the new one's licence.
    rm -rf "$dir"/libarchive[-_]*
    fetch_debian_sources "$dir" "libarchive/$LIBARCHIVE_SUITE" >&2
    found=$(ls -d "$dir"/libarchive-"$LIBARCHIVE_VERSION".*/ 2>/dev/null | head -1 | sed 's:/$::')
    [ -n "$found" ] || { echo "libarchive $LIBARCHIVE_VERSION's source was not fetched into $dir" >&2; return 1; }
  fi
  echo "$found"
}
