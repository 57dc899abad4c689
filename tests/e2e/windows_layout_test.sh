#!/bin/sh
# The Windows wizard's frame and pages, control by control, against the Linux wizard's: both
# made by qx-layout-dump from the same dialog tables, the Linux one offscreen on Qt, the Windows
# one under wine on the Win32 back end (an X display: make test-windows-ui). Every rectangle in
# pixels must be the same, but for one height: the recovery page's status line is grown to hold
# two lines as each toolkit draws them (Qt: twice the font's line spacing, 26 px here; Win32's
# DrawText: twice the character height, 24 px, the table's own); it may only grow.
# The task board's row pitch is one more line of both.
# Usage: windows_layout_test.sh <qx-layout-dump.exe> <Linux bin folder> <work folder>
set -eu
exe=${1:?exe}
linux_dump=${2:?Linux bin folder}/qx-layout-dump
work=${3:?work folder}
[ -x "$linux_dump" ] || { echo "no $linux_dump: build the Linux programs first (make build)"; exit 1; }
command -v wine >/dev/null || { echo "no wine"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run (make test-windows-ui)"; exit 1; }
rm -rf "$work"
mkdir -p "$work/home" "$work/tmp"
chmod 700 "$work/tmp"
HOME=$work/home XDG_RUNTIME_DIR=$work/tmp TMPDIR=$work/tmp QT_QPA_PLATFORM=offscreen \
    "$linux_dump" >"$work/linux.txt"
# Its exit status too: on Windows it also checks the board's bar for its frame.
WINEDEBUG=-all timeout 120 wine "$exe" >"$work/windows-raw.txt" ||
    { echo "qx-layout-dump failed under wine"; exit 1; }
tr -d '\r' <"$work/windows-raw.txt" >"$work/windows.txt"
# The task board's rows as far apart on both (compared with the rest below).
for f in linux windows; do
    grep -q '^board-row-pitch [1-9]' "$work/$f.txt" || { echo "no row pitch in the $f layout"; exit 1; }
done
# Every table of the wizard is there, each with controls.
for table in 132 133 135 136; do
    [ "$(awk -v t=$table '$1 == t' "$work/linux.txt" | wc -l)" -gt 1 ] ||
        { echo "table $table missing from the Linux layout"; exit 1; }
done
# The status line (table 135, control 1007): the same place and width; Linux's height at least
# Windows's, which is the table's (a fit never shrinks a control).
status_line() { awk '$1 == 135 && $2 == 1007 { print $3, $4, $5, $6 }' "$1"; }
set -- $(status_line "$work/linux.txt") $(status_line "$work/windows.txt")
[ $# -eq 8 ] || { echo "no status line in a layout"; exit 1; }
[ "$1 $2 $3" = "$5 $6 $7" ] || { echo "status line: $1 $2 $3 on Linux, $5 $6 $7 on Windows"; exit 1; }
[ "$4" -ge "$8" ] || { echo "status line: $4 px high on Linux, $8 on Windows"; exit 1; }
for f in linux windows; do grep -v '^135 1007 ' "$work/$f.txt" >"$work/$f-compared.txt"; done
if ! diff -u "$work/linux-compared.txt" "$work/windows-compared.txt" >"$work/diff.txt"; then
    echo "the Windows layout differs from the Linux one (table control x y cx cy):"
    cat "$work/diff.txt"
    exit 1
fi
echo "$(wc -l <"$work/linux.txt") rectangles, the same on both back ends but the status line's height ($4 px on Linux, $8 on Windows)"
