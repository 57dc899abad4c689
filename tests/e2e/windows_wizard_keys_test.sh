#!/bin/sh
# The Windows wizard (qx-recovery.exe) under wine on an X display, driven by real key events as
# a user would (xdotool through the X server, so wine's own keyboard handling and the dialog
# manager are in the path), against the Linux simulator on loopback: Return on the welcome page
# is Next; at the reset wait, during an erase, during a transfer, during the reboot wait and at
# the end, a click into the window and then Return, keypad Enter, Escape, Alt+F4 and the close
# box (the window manager's WM_DELETE_WINDOW) must not end the run; at the end Return is Finish
# (exit 0), after "Show log" has opened the run log's viewer over the wizard and Escape has closed
# it again. Then the partitions are those of the images: every stage ran to its end.
# First, a box of the wizard's own over the welcome page must be modal to it (see box_phase).
# Usage: windows_wizard_keys_test.sh <qx-recovery.exe> <Linux bin folder> <work folder>
set -eu
# shellcheck source=tests/support/sim.sh
. "$(dirname "$0")/../support/sim.sh"
exe=${1:?exe}
linux_bin=${2:?Linux bin folder}
work=${3:?work folder}
sim=$linux_bin/qx-gateway-sim
here=$(cd "$(dirname "$0")" && pwd)
# The wizard's pace: a reset wait of 12 s, a reboot wait of 3 s; each erase takes 3 s.
scale=0.1
title="Vendrolix QX Critical Recovery Utility"
[ -x "$sim" ] || { echo "no $sim: build the Linux programs first (make build)"; exit 1; }
for tool in wine xdotool cc xwininfo identify import; do
    command -v $tool >/dev/null || { echo "no $tool"; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run (make test-windows-ui)"; exit 1; }

rm -rf "$work"
mkdir -p "$work/image/fw" "$work/flash" "$work/home" "$work/tmp" "$work/shots"
work=$(cd "$work" && pwd)
# The close box: what a window manager sends when it is clicked.
cc -o "$work/close-box" "$here/windows_close_box.c" -lX11
# A firmware of some thousand blocks, so that a transfer lasts while the keys arrive.
{ printf 'hsqs'; head -c 3000000 /dev/urandom; } >"$work/image/fw/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 50000 /dev/zero | tr '\0' '\132'; } >"$work/image/qx-boot.bin"
printf '<?xml version="1.0"?>\r\n<config version="QX-1.0.2.0.1-e2e">\r\n</config>\r\n' \
    >"$work/image/config.xml"
{ printf 'hsqs'; head -c 60000 /dev/zero | tr '\0' '\156'; } >"$work/image/nsp.sma"
{ printf 'hsqs'; head -c 90000 /dev/zero | tr '\0' '\153'; } >"$work/image/ker.sma"

transcript=$work/flash/transcript.txt
board=$work/board.txt
wizard_pid=
sim_pid=
cleanup() {
    [ -z "$wizard_pid" ] || kill "$wizard_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
running() { kill -0 "$wizard_pid" 2>/dev/null; }
# wait_for <what> <test...>: up to 60 s.
wait_for() {
    what=$1
    shift
    i=0
    while ! "$@"; do
        running || { echo "the wizard ended before $what"; return 1; }
        [ $i -lt 600 ] || { echo "$what never came"; return 1; }
        sleep 0.1
        i=$((i + 1))
    done
}
windows() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null; }
# The wizard's window: the first of that title (the log viewer has it too).
wizard_window=
window() {
    [ -n "$wizard_window" ] || wizard_window=$(windows | head -n 1)
    echo "$wizard_window"
}
have_window() { [ -n "$(window)" ]; }
# The window in front with the focus, a click at x y (its board, or the page's text).
click() {
    wid=$(window)
    xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
    xdotool mousemove --window "$wid" "$1" "$2" click 1
    sleep 0.1
}
# press <moment> <keys...>: after a click into the window, each key; the run must go on.
press() {
    moment=$1
    shift
    click 60 80
    for key in "$@"; do
        if [ "$key" = close-box ]; then
            "$work/close-box" "$(window)"
        else
            xdotool key "$key"
        fi
        sleep 0.15
        running || { fail "$moment: $key ended the wizard"; return 1; }
    done
    sleep 0.3
    running || { fail "$moment: the keys ended the wizard"; return 1; }
}
sent() { grep -q "^> $1" "$transcript" 2>/dev/null; }
answered_150() { [ "$(grep -c '^< 150' "$transcript" 2>/dev/null)" -ge "$1" ]; }
stors() { grep -c '^> STOR' "$transcript" 2>/dev/null || true; }
erasing() {
    # A STOR into a partition sent and its 150 not yet given (the simulator erases).
    n=$(stors)
    [ "$n" -gt 0 ] && [ "$(grep -c '^< 150' "$transcript")" -lt "$n" ] &&
        tail -n 1 "$transcript" | grep -q '^> STOR .* mtd'
}
transferring() { tail -n 1 "$transcript" 2>/dev/null | grep -q '^< 150' && [ "$(stors)" -ge 2 ]; }
ended() { grep -q '^log offered: ' "$board" 2>/dev/null && ! grep -q '^log offered: no' "$board"; }
# A second window of that title: the log viewer, or a box.
viewer() { windows | grep -vx "$(window)" | head -n 1; }
viewer_shown() { [ -n "$(viewer)" ]; }
viewer_gone() { [ -z "$(viewer)" ]; }
# "Show log", beside Finish: where the frame's dialog units put it (Finish at 208,136 50x14 of
# 263x153; Show log one button and a third of its height to the left), in the window's pixels.
show_log() {
    wid=$(window)
    set -- $(identify -format '%w %h' "$work/shots/page_135.png")
    cw=$1 ch=$2
    set -- $(xwininfo -id "$wid" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    border=$((($1 - cw) / 2))
    top=$(($2 - ch - border))
    xdotool windowfocus "$wid"
    xdotool mousemove --window "$wid" $((border + 178 * cw / 263)) $((top + 143 * ch / 153)) click 1
    wait_for "the log viewer (Show log)" viewer_shown || return 1
    sleep 0.5
    import -window "$(viewer)" "$work/viewer.png" 2>/dev/null || true
    # The wizard behind it takes no key: Escape there would otherwise be the one to close.
    xdotool windowfocus "$(viewer)" 2>/dev/null || true
    xdotool key Escape
    wait_for "the log viewer to close (Escape)" viewer_gone || return 1
    running || { fail "closing the log viewer ended the wizard"; return 1; }
}
keys="Return KP_Enter Escape alt+F4 close-box"

# A box of the wizard's own (here: the image folder is empty) is modal to the wizard: the keys
# on the wizard behind it do nothing, and its close box never ends the wizard (wine answers it
# by closing the box with its last button, as the box's own close box would); Escape on the box
# closes only the box. Then Escape on the welcome page, where Cancel is hidden but enabled, ends
# the wizard (exit 1).
box_phase() {
    mkdir -p "$work/empty" "$work/box-home" "$work/box-shots"
    HOME=$work/box-home XDG_CONFIG_HOME=$work/box-home/.config XDG_RUNTIME_DIR=$work/tmp \
        TMPDIR=$work/tmp QX_TEST_NETWORK_GUARD=1 WINEDEBUG=-all \
        timeout 120 wine "$exe" --screenshot-dir "$work/box-shots" --image-folder "$work/empty" \
        --broadcast-address 127.0.0.2 --discovery-port 9 --local-address 127.0.0.1 \
        --time-scale $scale >"$work/box-out.txt" 2>&1 &
    wizard_pid=$!
    wait_for "the window" have_window &&
        wait_for "the welcome page" test -s "$work/box-shots/page_133.png" &&
        sleep 0.5 && click 60 80 && xdotool key Return &&
        wait_for "the image folder's box" viewer_shown || return 1
    box=$(viewer)
    # No window manager: the X focus stays on the wizard, as a click on it would put it.
    press "behind the box" Return KP_Enter Escape alt+F4 || return 1
    sleep 0.5
    [ "$(viewer)" = "$box" ] || { fail "a key to the wizard closed its box"; return 1; }
    close_box() {
        xdotool windowfocus "$(viewer)" 2>/dev/null || true
        xdotool key Escape
        wait_for "the box to close (Escape)" viewer_gone
    }
    close_box || return 1
    # Still on the welcome page, and nothing ended it meanwhile: Return brings the box back.
    click 60 80 && xdotool key Return
    wait_for "the box again (the wizard ended behind its box)" viewer_shown || return 1
    "$work/close-box" "$(window)"
    sleep 1
    running || { fail "the close box of the wizard behind its box ended the wizard"; return 1; }
    viewer_gone || close_box || return 1
    # Still on the welcome page, and nothing ended it meanwhile: Return brings the box back.
    click 60 80 && xdotool key Return
    wait_for "the box again (the wizard ended behind its box)" viewer_shown || return 1
    close_box || return 1
    click 60 80 && xdotool key Escape
    i=0
    while running && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    running && { fail "Escape on the welcome page did not end the wizard"; return 1; }
    status=0
    wait "$wizard_pid" || status=$?
    wizard_pid=
    wizard_window=
    [ $status -eq 1 ] || { fail "Escape on the welcome page: exit status $status, not 1"; return 1; }
}
if ! box_phase; then
    fail "the image folder's box did not go as a user would take it"
    # The run below needs the single-instance lock.
    kill "$wizard_pid" 2>/dev/null || true
    wait "$wizard_pid" 2>/dev/null || true
    wizard_pid=
    wizard_window=
fi

# The gateway answers discovery 6 s after it starts: the reset wait lasts a while.
start_sim "$sim" "$work/ready" "$work/sim.log" --address 127.0.0.2 --control-port 0 \
    --discovery-bind 127.0.0.2 --discovery-port 0 --flash-dir "$work/flash" \
    --time-scale $scale --once --erase-ms 30000 --answer-after 60000

HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/tmp TMPDIR=$work/tmp \
    QX_TEST_NETWORK_GUARD=1 QX_BOARD_REPORT=$board WINEDEBUG=-all \
    timeout 300 wine "$exe" --screenshot-dir "$work/shots" --control-port "$control" \
    --discovery-port "$discovery" --broadcast-address 127.0.0.2 --local-address 127.0.0.1 \
    --time-scale $scale --image-folder "$work/image" --is-windows6 0 \
    >"$work/out.txt" 2>"$work/err.txt" &
wizard_pid=$!


{
    wait_for "the window" have_window &&
        wait_for "the welcome page" test -s "$work/shots/page_133.png" &&
        sleep 0.5 && click 60 80 && xdotool key Return &&
        wait_for "the reset wait (Return on the welcome page)" test -s "$work/shots/page_136.png" &&
        press "reset wait" $keys &&
        wait_for "an erase" erasing && press erase $keys &&
        wait_for "a transfer" transferring && press transfer $keys &&
        wait_for "the reboot wait" sent REBOOT && press "reboot wait" $keys &&
        wait_for "the end" ended && press end Escape alt+F4 close-box &&
        show_log && click 60 80 && xdotool key Return
} || fail "the run did not go as a user would take it"

status=0
if [ $failures -eq 0 ]; then
    i=0
    while running && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    running && fail "Return at the end did not end the wizard"
    wait "$wizard_pid" || status=$?
    wizard_pid=
    [ $status -eq 0 ] || fail "exit status $status after Finish"
fi
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=

# Every stage ran to its end after every key.
cmp -s "$work/flash/mtd0" "$work/image/fw/qx-firmware.img" || fail "mtd0 is not the firmware"
grep -q '^> STOR config.xml mtd4' "$transcript" || fail "the configuration was not stored"
grep -q '^> REBOOT' "$transcript" || fail "the gateway was not rebooted"
if [ $failures -ne 0 ]; then
    cat "$work/out.txt" "$work/err.txt" "$board" "$work/sim.log" 2>/dev/null
    tail -n 20 "$transcript" 2>/dev/null
    exit 1
fi
echo "all keys refused mid-run; Return on the welcome page was Next, at the end Finish"
