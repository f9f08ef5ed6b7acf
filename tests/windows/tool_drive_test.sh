#!/usr/bin/env bash
# bootdisk-tool.exe in Windows terms, under Wine, on a drive A: that Wine
# backs by an image file (run by bootdisk-tool-media-types.exe, the tool with
# a 1.44 MB drive's answer to the media-type query, as program_test.sh runs
# the program):
#   tool_drive_test.sh TEST_BIN LINUX_BIN ARCHIVE PREFIX
# drives says "floppy drive" once; write takes the drive as A:, a:, A:\, a:/
# and \\.\A: and writes the Linux tool's floppy; B:\ and C:\ are refused
# saying what they are, --format as not available on Windows; -o NUL, CON,
# COM1, a folder's nul.img and \\.\A: are refused as devices. A refusal is
# one line, exit code 1, and the medium as it was.
set -euo pipefail
test_bin=$1 linux_bin=$2 archive=$3 prefix=$4
command -v wine >/dev/null || { echo "wine is not installed (scripts/setup --windows installs it)"; exit 1; }
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" SOURCE_DATE_EPOCH=1700000000
unset DISPLAY
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
floppy_device="$prefix/dosdevices/a::"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -f "$floppy_device"
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
cp "$archive" install.dat
head -c 1474560 /dev/zero | tr '\0' '\132' >before.img
ln -sfn "$work/drive-a.img" "$floppy_device"
tool() { wine "$test_bin/bootdisk-tool-media-types.exe" "$@" 2>err | tr -d '\r' >out; }
cylinders=$("$linux_bin/bootdisk-tool" floppy -a install.dat -o linux.img | sed -n 's/^cylinders: \([0-9]*\) of 80$/\1/p')
[ -n "$cylinders" ] || fail "the Linux tool gave no floppy"
data=$((cylinders * 18432))

cp before.img drive-a.img
tool drives || fail "drives: exit code $?"
grep -qxF 'A:  \\.\A:  floppy drive' out || { cat out err; fail "drives does not list A: as a floppy drive"; }

for drive in 'A:' 'a:' 'A:\' 'a:/' '\\.\A:' '\\.\a:'; do
  cp before.img drive-a.img
  tool write "$drive" --yes || { cat out err; fail "write $drive: exit code $?"; }
  said='A: (\\.\A:, floppy drive) now holds the Velk boot floppy: '"$cylinders"' cylinders written and read back in '
  [ "$(wc -l <out)" -eq 1 ] && [ "$(head -c ${#said} out)" = "$said" ] || { cat out; fail "write $drive said"; }
  cmp -n "$data" linux.img drive-a.img || fail "write $drive: not the Linux tool's floppy"
  cmp -i "$data" before.img drive-a.img || fail "write $drive: a cylinder behind the data was written"
  echo "write $drive: the Linux tool's floppy"
done

# A failed write: the job's box is the tool's line, as on Linux, with the
# system's reason; the cylinders before it are written, nothing after it.
cp before.img drive-a.img
if BOOTDISK_TEST_FAIL_WRITE=4 timeout 60 wine "$test_bin/bootdisk-tool-media-types.exe" write A: --yes 2>err >out; then
  fail "a failing write succeeded"
fi
tr -d '\r' <err | grep -v ' written and read back$' >failed
[ "$(wc -l <failed)" -eq 1 ] || { cat err; fail "a failed write: not one line"; }
case "$(cat failed)" in
  'bootdisk-tool: A: (\\.\A:, floppy drive): cylinder 3 cannot be written: '?*'; cylinders 0 to 2 are written; the floppy is incomplete') ;;
  *) cat err; fail "a failed write: not the line" ;;
esac
cmp -n $((3 * 18432)) linux.img drive-a.img || fail "a failed write: cylinders 0 to 2 are not the floppy's"
cmp -i $((3 * 18432)) before.img drive-a.img || fail "a failed write: a cylinder from 3 on was written"
echo "a failed write: $(cat failed)"

# A refusal: exit code 1, the one line given, the medium untouched.
refused() {
  local line=$1
  shift
  cp before.img drive-a.img
  if tool "$@"; then fail "$* was not refused"; fi
  [ "$(tr -d '\r' <err)" = "bootdisk-tool: $line" ] || { cat err; fail "$*: not the line: $line"; }
  [ ! -s out ] || { cat out; fail "$*: standard output is not empty"; }
  cmp -s before.img drive-a.img || fail "$*: the medium was written"
  echo "$*: $line"
}
refused 'B:\ is no drive of this machine, not a floppy drive (A: (\\.\A:, floppy drive))' write 'B:\' --yes
refused 'C:\ is a fixed disk, not a floppy drive (A: (\\.\A:, floppy drive))' write 'C:\' --yes
refused 'A: (\\.\A:, floppy drive): formatting is not available on Windows' write A: --yes --format
for output in NUL nul CON COM1 'C:\windows\nul.img' '\\.\A:'; do
  refused "$output: is a device, not a regular file" floppy -o "$output"
  refused "$output: is a device, not a regular file" iso -o "$output"
done
refused 'NUL: is a device' floppy -a NUL -o out.img
refused 'CON: is a device' list CON
echo "PASS"
