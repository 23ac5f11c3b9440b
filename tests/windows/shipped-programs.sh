#!/usr/bin/env bash
# tests/windows/shipped-programs.sh <bin-dir>
# Reads the Windows programs of a shipped-configuration build (scripts/build <dir> windows) as a
# user downloads them, building nothing: each program is under 20 MB, carries none of the test
# hooks' variable names (as 8-bit or UTF-16 text), imports no function that Windows 10 version
# 1607 lacks (functions-windows-10-1607-lacks.txt beside this script) and no library that an
# edition without Media Foundation lacks (libraries-without-media-foundation.txt), read from its
# import tables with MinGW's objdump.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=${1:?usage: tests/windows/shipped-programs.sh <bin-dir>}
programs=(vantorine-windows.exe corvane-gui.exe)
hook_names=(CORVANE_UI_TRACE CORVANE_TEST_CJK_FONT_ROOT CORVANE_TEST_LAUNCH_REPORT)
limit=$((20 * 1024 * 1024))
objdump=x86_64-w64-mingw32-objdump

# "dll function" pairs, lower-case DLL names.
mapfile -t lacking < <(awk '!/^#/ && NF >= 2 { print tolower($1), $2 }' \
  "$here/functions-windows-10-1607-lacks.txt")
# Lower-case library names.
mapfile -t media_libraries < <(awk '!/^#/ && NF >= 1 { print tolower($1) }' \
  "$here/libraries-without-media-foundation.txt")

failures=0
fail() {
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}

for program in "${programs[@]}"; do
  file=$bin/$program
  if [[ ! -f $file ]]; then
    fail "$program: missing in $bin"
    continue
  fi
  size=$(stat -c %s "$file")
  echo "$program: $size bytes"
  ((size < limit)) || fail "$program: $size bytes, not under $limit"

  text=$( { strings -a -n 8 "$file"; strings -a -n 8 -e l "$file"; } )
  for name in "${hook_names[@]}"; do
    if grep -qF "$name" <<<"$text"; then fail "$program: carries the test hook name $name"; fi
  done

  # objdump -p lists each imported DLL ("DLL Name: X") and below it one line per function
  # ("<vma> <hint> <name>").
  imports=$("$objdump" -p "$file" | awk '
    /^[^ \t]/ { dll = "" }
    /^\tDLL Name: / { dll = tolower($3); next }
    /^\t$/ || /^$/ { next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF == 3 { print dll, $3 }')
  [[ -n $imports ]] || fail "$program: no import table read"
  # The imported libraries as the program names them.
  libraries=$("$objdump" -p "$file" | awk '/^\tDLL Name: / { print $3 }')
  for library in "${media_libraries[@]}"; do
    if named=$(grep -ixF -m 1 "$library" <<<"$libraries"); then
      fail "$program: imports $named, which editions without Media Foundation (N, KN, Server) lack"
    fi
  done
  for pair in "${lacking[@]}"; do
    if grep -qxiF "$pair" <<<"$imports"; then
      fail "$program: imports ${pair#* } from ${pair% *}, which Windows 10 1607 lacks"
    fi
  done
done

if ((failures > 0)); then
  echo "shipped Windows programs: $failures failure(s)" >&2
  exit 1
fi
echo "shipped Windows programs: all checks passed"
