#!/usr/bin/env bash
# The Windows folder's readme.txt is read right by every Notepad: UTF-8
# after a byte-order mark (older Notepads, and wine's, take a file without
# one for the ANSI code page's), with Windows' CR LF line ends, and the
# Windows texts of assets/readme.txt, not the Linux ones.
#   check_readme.sh PROGRAM_FOLDER SOURCE_README
set -euo pipefail
readme=$1/readme.txt
source=$2
status=0
fail() { echo "readme.txt: $*"; status=1; }

[ -f "$readme" ] || { echo "missing: $readme"; exit 1; }
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "does not start with a UTF-8 byte-order mark"
tail -c +4 "$readme" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 || fail "is not UTF-8 throughout"
[ "$(head -c 6 "$readme" | tail -c 3)" != $'\xEF\xBB\xBF' ] || fail "has the mark twice"
lines=$(tail -c +4 "$readme" | tr -cd '\n' | wc -c)
crlf=$(tail -c +4 "$readme" | grep -c $'\r$' || true)
[ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] || fail "$crlf of $lines lines end in CR LF"
grep -q '^@' "$readme" && fail "holds a line still marked for one system"
# Every line meant for Windows is there, and none meant for Linux only.
windows_lines=$(sed -n 's/^@windows //p' "$source")
while IFS= read -r line; do
  case "$line" in
    "@linux "*) line=${line#@linux }
                grep -qxF "$line" <<<"$windows_lines" && continue
                grep -qxF "$line"$'\r' "$readme" && fail "holds the Linux line: $line" ;;
    "@windows "*) grep -qxF "${line#@windows }"$'\r' "$readme" || fail "lacks the Windows line: ${line#@windows }" ;;
  esac
done < "$source"
exit $status
