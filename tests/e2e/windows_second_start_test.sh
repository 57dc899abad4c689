#!/bin/sh
# A second start of the Windows wizard under wine on an X display. With a wizard on its first
# page, the second start raises that window and ends (status 3) without a box or a window of its
# own, and without showing any hidden window of the running one. With a console run holding the
# lock (it has no window to raise), the second start shows the "already running" box. How long
# each second start took is printed, not judged.
# Usage: windows_second_start_test.sh <qx-recovery.exe> <work folder>
set -eu
exe=${1:?exe}
work=${2:?work folder}
command -v wine >/dev/null || { echo "no wine"; exit 1; }
command -v xdotool >/dev/null || { echo "no xdotool"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run (make test-windows-ui)"; exit 1; }

rm -rf "$work"
mkdir -p "$work/image/fw" "$work/home" "$work/tmp" "$work/shots"
work=$(cd "$work" && pwd)
{ printf 'hsqs'; head -c 3000 /dev/zero | tr '\0' '\125'; } >"$work/image/fw/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 5000 /dev/zero | tr '\0' '\132'; } >"$work/image/qx-boot.bin"
printf '<?xml version="1.0"?>\r\n<config version="QX-1.0.2.0.1-e2e">\r\n</config>\r\n' \
    >"$work/image/config.xml"
{ printf 'hsqs'; head -c 600 /dev/zero | tr '\0' '\156'; } >"$work/image/nsp.sma"
{ printf 'hsqs'; head -c 900 /dev/zero | tr '\0' '\153'; } >"$work/image/ker.sma"
title="Vendrolix QX Critical Recovery Utility"
export HOME="$work/home" TMPDIR="$work/tmp" QX_TEST_NETWORK_GUARD=1
export QX_TEST_MESSAGE_LOG="$work/messages.txt"

first_pid=
cleanup() {
    [ -z "$first_pid" ] || kill "$first_pid" 2>/dev/null || true
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
now_ms() { date +%s%3N; }
visible() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | wc -l; }
# second <name>: one second start, its status in $status, its time printed.
second() {
    status=0
    started=$(now_ms)
    timeout 60 wine "$exe" >"$work/$1.out" 2>"$work/$1.err" || status=$?
    echo "$1: second start ended with $status after $(($(now_ms) - started)) ms"
}
stop_first() {
    kill "$first_pid" 2>/dev/null || true
    wait "$first_pid" 2>/dev/null || true
    first_pid=
}

# A wizard on its first page.
wine "$exe" --screenshot-dir "$work/shots" --image-folder "$work/image" \
    >"$work/first.out" 2>"$work/first.err" &
first_pid=$!
i=0
while [ ! -s "$work/shots/page_133.png" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$work/shots/page_133.png" ] || { cat "$work/first.err"; echo "the wizard showed no page"; exit 1; }
before=$(visible)
second raised
[ "$status" -eq 3 ] || fail "beside a wizard: status $status, not 3"
grep -q "already running; its window was raised" "$work/raised.err" ||
    fail "beside a wizard: not raised: $(cat "$work/raised.err")"
[ ! -e "$work/messages.txt" ] || fail "beside a wizard: a box: $(cat "$work/messages.txt")"
after=$(visible)
[ "$after" -eq "$before" ] || fail "beside a wizard: $before visible windows before, $after after"
stop_first

# A console run waiting for the gateway on loopback holds the lock; it has no window.
wine "$exe" --cli --image-folder "$work/image" --no-network-check --local-address 127.0.0.1 \
    --broadcast-address 127.0.0.3 --discovery-port 45998 >"$work/cli.out" 2>"$work/cli.err" &
first_pid=$!
i=0
while ! grep -q "Waiting for reset event" "$work/cli.out" 2>/dev/null && [ $i -lt 600 ]; do
    sleep 0.1
    i=$((i + 1))
done
grep -q "Waiting for reset event" "$work/cli.out" || { cat "$work/cli.out" "$work/cli.err"; echo "the console run did not start"; exit 1; }
second console
[ "$status" -eq 3 ] || fail "beside a console run: status $status, not 3"
grep -q "is already running" "$work/messages.txt" 2>/dev/null ||
    fail "beside a console run: no box: $(cat "$work/console.err")"
grep -q "its window was raised" "$work/console.err" && fail "beside a console run: 'raised'"
stop_first

[ $failures -eq 0 ] || exit 1
echo "second start: raised beside a wizard, a box beside a console run"
