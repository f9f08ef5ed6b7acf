#!/usr/bin/env bash
# bootdisk.exe under Wine on an X server of its own.
#   program_test.sh sample|escape|no-archive|floppy|answers|key-escape|key-return|key-alt-f4 WINDOWS_BIN TEST_BIN LINUX_BIN ARCHIVE PREFIX OUT_DIR
# (TEST_BIN: the Windows build's test programs)
# sample: the dialog starts on the archive and shows what the Linux program
# shows on a machine without drives (title, texts, lists, buttons, banner),
# with the program's icon; a screenshot is left in OUT_DIR; Exit ends it with
# exit code 0. escape: the same, ended by Esc through the dialog manager.
# no-archive: without install.dat the box "Could not load Image and Resource
# file." is shown, standard error gives the path and the reason; OK ends the
# program with exit code 0.
# key-escape, key-return, key-alt-f4: the floppy job as floppy runs it, each
# cylinder's write slowed; while it runs the focus is on the drive list
# (Create Floppy is disabled). Esc and Alt+F4 ask to end the program: the job
# is aborted after whole cylinders (at least two, not all), the "Aborted"
# box says so, and its OK ends the program with exit code 0. Return is
# swallowed, as on Linux: the job writes the whole floppy and ends in its
# "Finished" box.
# answers: --version and --help are answered on the standard output the
# parent gives, as the Linux program answers, and in a message box when the
# program has neither standard handles nor a console; the dialog never opens.
# floppy: the dialog centred on the screen and its boxes over it; the floppy job on a drive A: that Wine backs by an image file,
# run by bootdisk-media-types.exe (the program with a 1.44 MB drive's answer
# to the media-type query, which Wine does not give; the open, lock, writes,
# read-back and dismount are Wine's): Create Floppy, OK, the Finished box,
# Exit; the image then holds the Linux tool's floppy through its data
# cylinders (the two files' time stamps aside) and its old bytes behind them.
set -euo pipefail
[ -n "${PROGRAM_TEST_TRACE:-}" ] && set -x
mode=$1 windows_bin=$2 test_bin=$3 linux_bin=$4 archive=$5 prefix=$6 out_dir=$7

for tool in wine wineserver Xvfb xdotool xprop import identify; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup --windows installs it)"; exit 1; }
done
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d)
xvfb_pid=""
floppy_device=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$floppy_device" ] && rm -f "$floppy_device"
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The X server tells its display number once it is ready.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
read -r display_number <"$work/display"
export DISPLAY=":$display_number"

fail() { echo "FAIL: $*"; exit 1; }
# The dialog's controls as the Windows program shows them.
dump() { wine "$test_bin/dialog-texts.exe" "$1" | tr -d '\r'; }
# Clicks the centre of a push button of the window titled $1.
click() {
  local at
  at=$(dump "$1" | awk -v id="$2" '$1 == "[at]" && $2 == id { print $3, $4 }')
  [ -n "$at" ] || fail "no button $2 in \"$1\""
  # shellcheck disable=SC2086
  xdotool mousemove $at click 1
}
wait_window() { timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1; }
# Clicks button $2 of the window titled $1 until a window titled $3 shows
# (a click may come before the dialog takes input).
click_until() {
  for _ in $(seq 1 20); do
    click "$1" "$2"
    timeout 3 xdotool search --sync --onlyvisible --name "^$3\$" >/dev/null && return 0
  done
  return 1
}

mkdir -p "$work/run"
cd "$work/run"
[ "$mode" != no-archive ] && cp "$archive" install.dat
program_exe=$windows_bin/bootdisk.exe
if [ "$mode" = answers ]; then
  # With a standard output from the parent: the text there, as on Linux,
  # and no dialog (the program ends at once; a dialog would wait for input).
  timeout 30 wine "$program_exe" --version >"$work/version" 2>"$work/stderr" || fail "--version: exit code $?"
  [ "$(tr -d '\r' <"$work/version")" = "$("$linux_bin/bootdisk" --version)" ] ||
    fail "--version said: $(cat "$work/version")"
  timeout 30 wine "$program_exe" --help >"$work/help" 2>"$work/stderr" || fail "--help: exit code $?"
  tr -d '\r' <"$work/help" >"$work/help.txt"
  [ "$(head -n 1 "$work/help.txt")" = "$("$linux_bin/bootdisk" --help | head -n 1)" ] || { cat "$work/help.txt"; fail "--help's first line"; }
  for option in nocd --help --version; do
    grep -q "^  $option " "$work/help.txt" || { cat "$work/help.txt"; fail "--help does not tell $option"; }
  done
  # Started as Explorer starts it (no standard handles, no console): a box.
  wine start /wait /unix "$program_exe" --version >"$work/stdout" 2>"$work/stderr" &
  program=$!
  box=$(wait_window bootdisk) || fail "no box titled bootdisk"
  dump bootdisk >"$work/box"
  grep -qxF "[text] $("$linux_bin/bootdisk" --version)" "$work/box" || { cat "$work/box"; fail "the box's text"; }
  ! xdotool search --onlyvisible --name '^Velk Boot Media Setup$' >/dev/null || fail "the dialog opened"
  for _ in $(seq 1 20); do
    xdotool search --onlyvisible --name '^bootdisk$' >/dev/null || break
    xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
    sleep 1
  done
  wait "$program" || fail "the box's program: exit code $?"
  echo "PASS: answers"
  exit 0
fi
key="" swallowed=0
case "$mode" in
  key-escape) key=Escape ;;
  key-return) key=Return swallowed=1 ;;
  key-alt-f4) key=alt+F4 ;;
esac
if [ "$mode" = floppy ] || [ -n "$key" ]; then
  # The medium: a byte pattern that no floppy holds, as A:'s device.
  head -c 1474560 /dev/zero | tr '\0' '\132' >"$work/drive-a.img"
  cp "$work/drive-a.img" "$work/before.img"
  floppy_device="$prefix/dosdevices/a::"
  ln -sfn "$work/drive-a.img" "$floppy_device"
  program_exe=$test_bin/bootdisk-media-types.exe
  # A key comes while the job runs: each cylinder takes a while.
  [ -n "$key" ] && export BOOTDISK_TEST_WRITE_MS=250
fi
wine "$program_exe" >"$work/stdout" 2>"$work/stderr" &
program=$!

# The window $1's rectangle on the X server: X Y WIDTH HEIGHT.
geometry() {
  local X Y WIDTH HEIGHT WINDOW SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
# Fails unless the window $2's centre is within 16 pixels of the centre of
# the rectangle $3 (X Y WIDTH HEIGHT); $1 names the check.
centred() {
  local what=$1 x y w h cx cy rx ry rw rh
  read -r x y w h <<<"$(geometry "$2")"
  read -r rx ry rw rh <<<"$3"
  cx=$((x + w / 2 - rx - rw / 2)) cy=$((y + h / 2 - ry - rh / 2))
  [ "${cx#-}" -le 16 ] && [ "${cy#-}" -le 16 ] ||
    fail "$what: the window at $x,$y (${w}x$h) is not centred on $rx,$ry (${rw}x$rh)"
}

# Dumps the window titled $1 into $work/windows until a line is $2 (a
# pattern), 10 s at most; fails naming $3 when none is.
wait_dump() {
  for _ in $(seq 1 100); do
    dump "$1" >"$work/windows"
    grep -qx "$2" "$work/windows" && return 0
    sleep 0.1
  done
  cat "$work/windows"
  fail "$3"
}

# Answers the box titled $1 with Return, again while it stays: a key or a
# click that comes while a window is still going away is lost.
answer() {
  local box
  box=$(xdotool search --onlyvisible --name "^$1\$" | head -n 1) || return 0
  for _ in $(seq 1 20); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null || break
    xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
    sleep 1
  done
}

if [ "$mode" = no-archive ]; then
  wait_window Error >/dev/null || fail "no box titled Error"
  dump Error >"$work/box"
  grep -qx '\[text\] Could not load Image and Resource file\.' "$work/box" || { cat "$work/box"; fail "the box's text"; }
  click Error 1  # IDOK
elif [ "$mode" = floppy ] || [ -n "$key" ]; then
  title="Velk Boot Media Setup"
  window=$(wait_window "$title") || fail "no window titled $title"
  dump "$title" >"$work/windows"
  grep -qxF '[list] 1015 1 "Drive A:"' "$work/windows" || { cat "$work/windows"; fail "A: is not listed"; }
  # The dialog is centred on the screen, as on Linux, and its boxes over it.
  centred "the dialog" "$window" "0 0 1024 768"
  dialog_rect=$(geometry "$window")
  echo "A: is listed; the dialog is centred; Create Floppy"
  click_until "$title" 1003 "Please Confirm" || fail "no confirmation"  # Create Floppy
  centred "the confirmation" "$(wait_window "Please Confirm")" "$dialog_rect"
  click "Please Confirm" 1  # IDOK
  echo "confirmed; the job runs"
  if [ -n "$key" ]; then
    # Create Floppy is disabled for the job: the focus has gone on to the
    # drive list, which stays enabled, so the dialog gets its keys.
    wait_dump "$title" '\[button\] 1003 disabled .*' "the job did not start"
    grep -qx '\[focus\] 1015' "$work/windows" || { cat "$work/windows"; fail "the focus is not on the drive list during the job"; }
    echo "the focus is on the drive list; $key"
    xdotool windowfocus --sync "$window" key "$key"
    expected=Aborted
    [ "$swallowed" = 1 ] && expected=Finished
  else
    expected=Finished
  fi
  # The job ends in one of its boxes.
  box=$(timeout 60 xdotool search --sync --onlyvisible --name '^(Finished|Aborted|Error)$' | head -n 1) ||
    fail "the job showed no box"
  box_title=$(xdotool getwindowname "$box")
  centred "the box $box_title" "$box" "$dialog_rect"
  dump "$box_title" >"$work/box"
  [ "$box_title" = "$expected" ] || { cat "$work/box"; fail "the job ended with the box $box_title"; }
  if [ "$expected" = Finished ]; then
    grep -qxF 'Remove the floppy disk from drive A: and start the computer from it to install Velk.' "$work/box" || { cat "$work/box"; fail "the box's text"; }
    echo "the job ended with the box Finished; OK, then Exit"
    answer Finished
    # After the job the focus is back on Create Floppy.
    wait_dump "$title" '\[focus\] 1003' "the focus is not back on Create Floppy"
    for _ in $(seq 1 20); do
      at=$(dump "$title" | awk '$1 == "[at]" && $2 == 1004 { print $3, $4 }') || true
      [ -n "$at" ] || break
      # shellcheck disable=SC2086
      xdotool mousemove $at click 1
      sleep 1
    done
  else
    grep -qxF '[text] Writing the boot floppy was aborted. The floppy disk is incomplete and will not start Velk.' "$work/box" ||
      { cat "$work/box"; fail "the box's text"; }
    echo "the job ended with the box Aborted; OK ends the program"
    answer Aborted
  fi
else
  title="Velk Boot Media Setup"
  window=$(wait_window "$title") || fail "no window titled $title"
  dump "$title" >"$work/windows"

  # What the Linux program shows on a machine without drives, up to its title.
  printf '[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n' >"$work/machine"
  # The whole transcript first: a reader that stops early would end the
  # program by SIGPIPE and fail the pipeline.
  (cd "$work/run" && BOOTDISK_MACHINE="$work/machine" BOOTDISK_HEADLESS=1 BOOTDISK_SCRIPT="click 1004" \
    timeout 60 "$linux_bin/bootdisk") >"$work/transcript" || fail "the Linux program failed"
  sed '/^\[title\]/q' "$work/transcript" >"$work/linux"
  [ -s "$work/linux" ] || fail "the Linux program showed nothing"
  while IFS= read -r line; do
    # The Linux status line has changed by the time the list lines come; compare the last one.
    case "$line" in \[status\]*) continue ;; esac
    grep -qxF -- "$line" "$work/windows" || { cat "$work/windows"; fail "Windows does not show: $line"; }
  done <"$work/linux"
  status=$(grep '^\[status\]' "$work/linux" | tail -n 1)
  grep -qxF -- "$status" "$work/windows" || { cat "$work/windows"; fail "Windows does not show: $status"; }

  # The icon as the X server has it from Wine (WM_GETICON does not cross processes there).
  xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "the window has no 32 x 32 icon"

  # The banner: a bitmap of the archive picture's size.
  "$linux_bin/bootdisk-tool" get install.dat 100 >"$work/banner.bmp"
  size=$(identify -format '%wx%h' "$work/banner.bmp")
  grep -qx "\[banner\] $size" "$work/windows" || { cat "$work/windows"; fail "banner is not $size"; }

  # The screenshot, once the window is painted (the banner brings its colours).
  mkdir -p "$out_dir"
  for _ in $(seq 1 200); do
    import -window "$window" "$work/shot.png" 2>/dev/null || true
    colours=$(identify -format '%k' "$work/shot.png" 2>/dev/null || echo 0)
    [ "$colours" -gt 64 ] && break
    sleep 0.1
  done
  [ "$colours" -gt 64 ] || fail "the window was never painted"
  cp "$work/shot.png" "$out_dir/bootdisk-wine.png"
  echo "screenshot: $out_dir/bootdisk-wine.png"
  if [ "$mode" = sample ]; then
    click "$title" 1004
  else
    # The dialog manager's own keys: Esc is Cancel.
    xdotool windowfocus --sync "$window" key Escape
  fi
fi

set +e
wait "$program"
code=$?
set -e
[ "$code" -eq 0 ] || { cat "$work/stdout" "$work/stderr"; fail "exit code $code"; }
if [ "$mode" = no-archive ]; then
  # Standard error names the path and the system's reason, never "Success".
  grep -q '^bootdisk: .*install\.dat: cannot open (' "$work/stderr" || { cat "$work/stderr"; fail "no reason on standard error"; }
  ! grep -q 'Success' "$work/stderr" || { cat "$work/stderr"; fail "the reason says Success"; }
fi

if [ "$mode" = floppy ] || [ -n "$key" ]; then
  [ "$(stat -c %s "$work/drive-a.img")" -eq 1474560 ] || fail "the image changed its size"
  cylinders=$("$linux_bin/bootdisk-tool" floppy -a install.dat -o "$work/tool.img" | sed -n 's/^cylinders: \([0-9]*\) of 80$/\1/p')
  [ -n "$cylinders" ] || fail "the Linux tool gave no floppy"
  # An aborted job has written whole cylinders, at least the two after which
  # Exit could abort and not all: the first cylinder still as it was tells.
  written=$cylinders
  if [ -n "$key" ] && [ "$swallowed" = 0 ]; then
    written=0
    while [ "$written" -lt "$cylinders" ] &&
        ! cmp -s -i "$((written * 18432)):$((written * 18432))" -n 18432 "$work/before.img" "$work/drive-a.img"; do
      written=$((written + 1))
    done
    [ "$written" -ge 2 ] && [ "$written" -lt "$cylinders" ] || fail "$written of $cylinders cylinders written by the aborted job"
  fi
  data=$((written * 18432))
  # Through the cylinders written only the time stamps of the root
  # directory's entries may differ (bytes 14-19 and 22-25 of each 32-byte
  # entry, the directory's 224 entries from byte 9728).
  cmp -l -n "$data" "$work/tool.img" "$work/drive-a.img" >"$work/differ" || true
  awk '{ o = $1 - 1; e = (o - 9728) % 32
         if (o < 9728 || o >= 9728 + 224 * 32 || e < 14 || e == 20 || e == 21 || e > 25) { print "byte " o; bad = 1 } }
       END { exit bad }' "$work/differ" || fail "the image differs from the Linux tool's floppy"
  cmp -i "$data" "$work/before.img" "$work/drive-a.img" || fail "a cylinder behind those written was touched"
  echo "cylinders 0 to $((written - 1)) of $cylinders written, $(wc -l <"$work/differ") time stamp bytes differ"
fi
echo "PASS: $mode, exit code 0"
