#!/usr/bin/env bash
# The Windows release zip, made by CPack from build-windows as
# scripts/package --windows makes it, as a Windows user gets it:
#   zip_test.sh WINDOWS_BUILD LINUX_BIN ARCHIVE
# It holds one folder bootdisk-VERSION-win64 with exactly the programs, the
# sample install.dat (the Linux build's bytes), README.txt and the licences,
# nothing of the tests; the programs are stripped and import system DLLs only.
# Both carry version information and a manifest, bootdisk.exe its icon.
# Unpacked on a Wine prefix made for this run (nothing of the build in it),
# bootdisk-tool.exe makes the Linux tool's floppy from the install.dat beside
# it, and bootdisk.exe opens its dialog on it and ends with Esc, exit code 0.
set -euo pipefail
windows_build=$1 linux_bin=$2 archive=$3

for tool in wine wineboot wineserver cpack bsdtar 7z iconv x86_64-w64-mingw32-objdump Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup --windows installs it)"; exit 1; }
done
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$windows_build/CPackConfig.cmake")
[ -n "$version" ] || fail "no version in $windows_build/CPackConfig.cmake"
top="bootdisk-$version-win64"
cpack --config "$windows_build/CPackConfig.cmake" -G ZIP -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
zip="$work/package/$top.zip"
[ -f "$zip" ] || { ls -R "$work/package"; fail "no $top.zip"; }

# Exactly these entries (folders end in /).
bsdtar -tf "$zip" | sed 's|/$||' | sort >"$work/entries"
printf '%s\n' "$top" "$top/bootdisk.exe" "$top/bootdisk-tool.exe" "$top/install.dat" "$top/README.txt" \
  "$top/LICENSE.txt" "$top/licenses" "$top/licenses/velk.txt" "$top/licenses/mingw-w64.txt" \
  "$top/licenses/gcc-runtime.txt" | sort >"$work/expected"
# A zip may leave the top folder's own entry out.
grep -qx "$top" "$work/entries" || sed -i "\\|^$top\$|d" "$work/expected"
diff "$work/expected" "$work/entries" || fail "the zip's entries differ from the release's (- wanted, + found)"

mkdir -p "$WINEPREFIX"
unset DISPLAY
wineboot --init >/dev/null 2>&1
wineserver --wait
folder="$WINEPREFIX/drive_c/$top"
bsdtar -xf "$zip" -C "$WINEPREFIX/drive_c"

cmp "$archive" "$folder/install.dat" || fail "install.dat is not the Linux build's sample"
for exe in bootdisk.exe bootdisk-tool.exe; do
  x86_64-w64-mingw32-objdump -h "$folder/$exe" >"$work/sections"
  ! grep -q '\.debug' "$work/sections" || fail "$exe carries debug sections"
  x86_64-w64-mingw32-objdump -t "$folder/$exe" >"$work/symbols"
  ! grep -q '^\[' "$work/symbols" || fail "$exe carries a symbol table"
  # The DLLs every Windows has, nothing of the toolchain's.
  x86_64-w64-mingw32-objdump -p "$folder/$exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' >"$work/dlls"
  [ -s "$work/dlls" ] || fail "$exe imports nothing?"
  grep -vxE '(kernel32|user32|gdi32|comctl32|ole32|oleaut32|advapi32|shell32|msvcrt|ntdll)\.dll|api-ms-win-[a-z0-9-]+\.dll' \
    "$work/dlls" && fail "$exe imports a DLL Windows does not have"
done
# The resources as 7-Zip reads them: version information naming the
# product, the program and the project's version; the manifest; the icon.
for program in bootdisk bootdisk-tool; do
  rsrc="$work/rsrc-$program"
  7z x -y -o"$rsrc" "$folder/$program.exe" .rsrc >/dev/null || fail "7z cannot read $program.exe's resources"
  iconv -f UTF-16LE -t UTF-8 "$rsrc/.rsrc/version.txt" | tr -d '\r' >"$work/version.txt" ||
    fail "$program.exe has no version information"
  v=${version//./,}
  tr -s ' \t' ' ' <"$work/version.txt" >"$work/version.words"
  for line in "FILEVERSION $v,0" "PRODUCTVERSION $v,0" "FILETYPE VFT_APP" \
      "\"ProductName\", \"bootdisk\"" "\"ProductVersion\", \"$version\"" "\"FileVersion\", \"$version\"" \
      "\"InternalName\", \"$program\"" "\"OriginalFilename\", \"$program.exe\""; do
    grep -qF -- "$line" "$work/version.words" || { cat "$work/version.txt"; fail "$program.exe's version information lacks: $line"; }
  done
  manifest="$rsrc/.rsrc/MANIFEST/1"
  [ -f "$manifest" ] || fail "$program.exe has no manifest (resource 1)"
  for part in 'level="asInvoker"' 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
      '>PerMonitorV2, PerMonitor</dpiAwareness>' '>true</longPathAware>'; do
    tr -s ' \n' ' ' <"$manifest" | grep -qF -- "$part" || { cat "$manifest"; fail "$program.exe's manifest lacks $part"; }
  done
  # The dialog shows the archive's texts through the ANSI calls in the
  # system's code page; the tool converts them itself and takes Unicode names.
  if [ "$program" = bootdisk ]; then
    ! grep -q activeCodePage "$manifest" || fail "$program.exe's manifest sets the active code page"
  else
    tr -s ' \n' ' ' <"$manifest" | grep -qF '>UTF-8</activeCodePage>' || fail "$program.exe's code page is not UTF-8"
  fi
done
[ -f "$work/rsrc-bootdisk/.rsrc/GROUP_ICON/128" ] || fail "bootdisk.exe has no icon 128"

grep -q $'\r$' "$folder/README.txt" || fail "README.txt has no CRLF line ends"
grep -q 'install\.dat' "$folder/README.txt" || fail "README.txt does not say where install.dat goes"

# The tool from its folder, on the install.dat beside it.
(cd "$folder" && SOURCE_DATE_EPOCH=1700000000 wine bootdisk-tool.exe floppy -o 'C:\floppy.img') >"$work/tool.out" ||
  { cat "$work/tool.out"; fail "bootdisk-tool.exe floppy failed"; }
(cd "$work" && SOURCE_DATE_EPOCH=1700000000 "$linux_bin/bootdisk-tool" floppy -a "$archive" -o linux.img) >/dev/null
cmp "$work/linux.img" "$WINEPREFIX/drive_c/floppy.img" || fail "the floppy differs from the Linux tool's"
[ "$(tr -d '\r' <"$work/tool.out")" = "$("$linux_bin/bootdisk-tool" floppy -a "$archive" -o "$work/again.img")" ] ||
  fail "bootdisk-tool.exe said: $(cat "$work/tool.out")"

# The program, started in its folder as Explorer starts it (once the
# tool's desktop process, which has no display, is gone).
wineserver --wait
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
read -r display_number <"$work/display"
export DISPLAY=":$display_number"
(cd "$folder" && exec wine bootdisk.exe) >"$work/stdout" 2>"$work/stderr" &
program=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name "^Velk Boot Media Setup$" 2>"$work/xdotool" | head -n 1) ||
  { cat "$work/stderr" "$work/xdotool"; fail "no dialog"; }
# Esc at idle ends the program (again while the window stays: a key that
# comes before the dialog takes input is lost).
for _ in $(seq 1 20); do
  xdotool search --onlyvisible --name '^Velk Boot Media Setup$' >/dev/null || break
  xdotool windowfocus --sync "$window" key Escape 2>/dev/null || true
  sleep 1
done
set +e
wait "$program"
code=$?
set -e
[ "$code" -eq 0 ] || { cat "$work/stdout" "$work/stderr"; fail "bootdisk.exe: exit code $code"; }
echo "PASS: $top.zip unpacked and both programs run"
