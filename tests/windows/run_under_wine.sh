#!/usr/bin/env bash
# Runs one Windows test program under wine: a private prefix (made from a
# template prefix the first time, for speed), its own recycle bin
# (XDG_DATA_HOME), a virtual display when there is none, and the wine server
# ended afterwards so that nothing of the test outlives it.
#   run_under_wine.sh PROGRAM.exe [ARGS...]
# ARKVANE_WINE_LANG=ja_JP.UTF-8 runs it in that locale, which makes wine's
# ANSI code page the locale's (932 for Japanese); the locale is compiled into
# a cache folder of its own when the machine has not got it.
# ARKVANE_WINE_DRIVES="d:network e:cdrom" adds drives of those kinds, each
# a folder of the scratch area (drive_d...), as winecfg would.
# ARKVANE_WINE_DPI=120 runs it on a desktop scaled to 125 % (144: 150 %...).
set -euo pipefail
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
scratch=$(mktemp -d "${TMPDIR:-/tmp}/arkvane-wine.XXXXXX")
cleanup() {
  WINEPREFIX=$scratch/prefix "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
template=${ARKVANE_WINE_TEMPLATE:-${TMPDIR:-/tmp}/arkvane-wine-template}
export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
if [ ! -f "$template/system.reg" ]; then
  # Made once per machine; a lock keeps parallel tests from making it twice.
  exec 9>"$template.lock"
  flock 9
  if [ ! -f "$template/system.reg" ]; then
    rm -rf "$template"
    WINEPREFIX=$template "$WINE" wineboot -i >/dev/null 2>&1
    WINEPREFIX=$template "$WINESERVER" -w
  fi
  flock -u 9
fi
cp -a "$template" "$scratch/prefix"
lang_env=()
if [ -n "${ARKVANE_WINE_LANG:-}" ]; then
  if ! locale -a 2>/dev/null | grep -qix "$(echo "$ARKVANE_WINE_LANG" | sed 's/UTF-8/utf8/I')"; then
    locales=${TMPDIR:-/tmp}/arkvane-wine-locales
    exec 8>"$locales.lock"
    flock 8
    if [ ! -d "$locales/$ARKVANE_WINE_LANG" ]; then
      mkdir -p "$locales"
      localedef -i "${ARKVANE_WINE_LANG%%.*}" -f "${ARKVANE_WINE_LANG#*.}" "$locales/$ARKVANE_WINE_LANG"
    fi
    flock -u 8
    export LOCPATH=$locales
  fi
  lang_env=(LANG="$ARKVANE_WINE_LANG" LC_ALL="$ARKVANE_WINE_LANG")
fi
for drive in ${ARKVANE_WINE_DRIVES:-}; do
  # Wine's mount manager reads the drive kinds from the registry when it
  # starts: they go into the prefix before anything of wine runs.
  letter=${drive%%:*} kind=${drive#*:}
  mkdir -p "$scratch/drive_$letter"
  ln -sfn "$scratch/drive_$letter" "$scratch/prefix/dosdevices/$letter:"
  printf '\n[Software\\\\Wine\\\\Drives]\n"%s:"="%s"\n' "$letter" "$kind" >>"$scratch/prefix/system.reg"
done
if [ -n "${ARKVANE_WINE_DPI:-}" ]; then
  # The desktop's scale (96 is 100 %, 120 is 125 %...), where winecfg keeps
  # it; read by wine when it starts, as the drive kinds are.
  dpi_hex=$(printf '%08x' "$ARKVANE_WINE_DPI")
  printf '\n[Control Panel\\\\Desktop]\n"LogPixels"=dword:%s\n' "$dpi_hex" >>"$scratch/prefix/user.reg"
  printf '\n[System\\\\CurrentControlSet\\\\Hardware Profiles\\\\Current\\\\Software\\\\Fonts]\n"LogPixels"=dword:%s\n' \
    "$dpi_hex" >>"$scratch/prefix/system.reg"
fi
export WINEPREFIX=$scratch/prefix
export XDG_DATA_HOME=$scratch/data
mkdir -p "$XDG_DATA_HOME"
export ARKVANE_TEST_SCRATCH=$scratch
if [ -z "${DISPLAY:-}" ]; then
  exec_cmd=(xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96")
else
  exec_cmd=()
fi
status=0
"${exec_cmd[@]}" env "${lang_env[@]}" "$WINE" "$@" || status=$?
exit $status
