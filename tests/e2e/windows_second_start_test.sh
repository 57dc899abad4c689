#!/bin/sh
# A second start of the Windows wizard (qx-recovery.exe) under wine on an X display:
# - while a console run of the same program holds the lock, the box "already running" comes
#   (answered through QX_TEST_MESSAGE_LOG) and nothing is raised, even with a window of the
#   same title on the screen (a copy of the wizard under another name, which takes another
#   lock): the console run has no window, so none is looked for;
# - while the wizard runs, its window is raised and no box comes.
# Each exits 3. The time the second start took is printed, not checked.
# Usage: windows_second_start_test.sh <qx-recovery.exe> <Linux bin folder> <work folder>
set -eu
exe=${1:?exe}
sim=${2:?Linux bin folder}/qx-gateway-sim
work=${3:?work folder}
title="Vendrolix QX Critical Recovery Utility"
[ -x "$sim" ] || { echo "no $sim: build the Linux programs first (make build)"; exit 1; }
for tool in wine xdotool; do
    command -v $tool >/dev/null || { echo "no $tool"; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run (make test-windows-ui)"; exit 1; }

rm -rf "$work"
mkdir -p "$work/home" "$work/tmp" "$work/image/fw" "$work/flash"
work=$(cd "$work" && pwd)
# A usable image folder: the console run goes on to the gateway only with one.
{ printf 'hsqs'; head -c 3000 /dev/zero | tr '\0' '\125'; } >"$work/image/fw/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 500 /dev/zero | tr '\0' '\132'; } >"$work/image/qx-boot.bin"
printf '<?xml version="1.0"?>\r\n<config version="QX-1.0.2.0.1-e2e">\r\n</config>\r\n' \
    >"$work/image/config.xml"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/tmp \
    TMPDIR=$work/tmp QX_TEST_NETWORK_GUARD=1 WINEDEBUG=-all
cp "$exe" "$work/qx-decoy.exe"
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    for p in $pids; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# wait_for <what> <command...>: until the command succeeds, at most 30 s.
wait_for() {
    what=$1
    shift
    i=0
    until "$@"; do
        i=$((i + 1))
        [ $i -lt 300 ] || { echo "$what did not happen within 30 s"; exit 1; }
        sleep 0.1
    done
}
title_windows() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | wc -l; }
has_windows() { [ "$(title_windows)" -ge "$1" ]; }

# second_start <name>: the second start, its status, stderr and boxes in $work/<name>-*.
second_start() {
    start=$(date +%s.%N)
    status=0
    QX_TEST_MESSAGE_LOG=$work/$1-messages.txt timeout 60 wine "$exe" \
        --image-folder "$work/image" >"$work/$1-out.txt" 2>"$work/$1-err.txt" || status=$?
    end=$(date +%s.%N)
    echo "$1: the second start ended after $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s"
    [ $status -eq 3 ] || { echo "$1: exit status $status, not 3"; cat "$work/$1-err.txt"; exit 1; }
}

# 1. A console run holds the lock: the simulator never greets it, so it waits.
"$sim" --address 127.0.0.2 --control-port 0 --no-discovery --flash-dir "$work/flash" \
    --ready-file "$work/ready" --once --fault silent@greeting 2>"$work/sim.log" &
pids="$pids $!"
wait_for "the simulator's start" test -s "$work/ready"
control=$(awk '$1 == "control" { print $2 }' "$work/ready")
wine "$exe" --cli --device 127.0.0.2 --control-port "$control" --image-folder "$work/image" \
    >"$work/console-out.txt" 2>"$work/console-err.txt" &
holder=$!
pids="$pids $holder"
wait_for "the console run's start" grep -q Welcome "$work/console-out.txt"
# A window of the wizard's title that belongs to no run of this program.
wine "$work/qx-decoy.exe" --image-folder "$work/image" >"$work/decoy-out.txt" 2>&1 &
decoy=$!
pids="$pids $decoy"
wait_for "the other copy's window" has_windows 1
kill -0 $holder 2>/dev/null || { echo "the console run ended early:"; cat "$work/console-err.txt"; exit 1; }
second_start console
kill -0 $holder 2>/dev/null || { echo "the console run ended meanwhile:"; cat "$work/console-err.txt"; exit 1; }
grep -q "already running" "$work/console-messages.txt" 2>/dev/null ||
    { echo "console: no box said the program is already running"; cat "$work/console-err.txt"; exit 1; }
if grep -q raised "$work/console-err.txt"; then
    echo "console: a window was raised for a run that has none:"
    cat "$work/console-err.txt"
    exit 1
fi
cleanup
pids=""
wait_for "the windows' end" test "$(title_windows)" -eq 0

# 2. The wizard runs: its window is raised, without a box.
wine "$exe" --image-folder "$work/image" >"$work/wizard-out.txt" 2>&1 &
pids="$pids $!"
wait_for "the wizard's window" has_windows 1
second_start wizard
grep -q "its window was raised" "$work/wizard-err.txt" ||
    { echo "wizard: the running wizard's window was not raised"; cat "$work/wizard-err.txt"; exit 1; }
if [ -s "$work/wizard-messages.txt" ]; then
    echo "wizard: a box came although the window was raised:"
    cat "$work/wizard-messages.txt"
    exit 1
fi
echo "second starts: a box at once beside a console run, the window raised beside a wizard"
