#!/bin/sh
# The Windows wizard under wine with --set-address and a recorder standing in for
# qx-recovery-net-helper.exe beside it: the address is held from the welcome page's Next on,
# once, and let go of when the wizard ends after a whole recovery of the Linux simulator.
# Usage: windows_wizard_net_helper_test.sh <qx-recovery.exe> <recorder.exe> <Linux bin folder>
#        <work folder>
set -eu
# shellcheck source=tests/support/sim.sh
. "$(dirname "$0")/../support/sim.sh"
exe=${1:?exe} recorder=${2:?recorder} linux_bin=${3:?bin} work=${4:?work}
sim=$linux_bin/qx-gateway-sim
[ -x "$sim" ] || { echo "no $sim: build the Linux programs first (make build)"; exit 1; }
command -v wine >/dev/null || { echo "no wine"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run (make test-windows-ui)"; exit 1; }
export WINEDEBUG=-all QX_TEST_NETWORK_GUARD=1

rm -rf "$work"
mkdir -p "$work/image" "$work/program" "$work/flash"
work=$(cd "$work" && pwd)
{ printf 'hsqs'; head -c 30000 /dev/zero | tr '\0' '\125'; } >"$work/image/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 5000 /dev/zero | tr '\0' '\132'; } >"$work/image/qx-boot.bin"
printf '<?xml version="1.0"?>\r\n<config version="QX-1.0.2.0.1-e2e">\r\n</config>\r\n' \
    >"$work/image/config.xml"
cp "$exe" "$work/program/qx-recovery.exe"
cp "$recorder" "$work/program/qx-recovery-net-helper.exe"

start_sim "$sim" "$work/ready" "$work/sim.log" --address 127.0.0.2 --control-port 0 \
    --no-discovery --flash-dir "$work/flash" --time-scale 0.01 --once --erase-ms 100 \
    --prompt QXBoot
status=0
QX_TEST_MESSAGE_LOG=$work/messages.txt timeout 180 wine "$work/program/qx-recovery.exe" \
    --auto-next --auto-finish --device 127.0.0.2 --control-port "$control" --time-scale 0.01 \
    --image-folder "$work/image" --set-address "Ethernet 9" >"$work/out.txt" 2>"$work/err.txt" ||
    status=$?
kill $sim_pid 2>/dev/null || true
wait $sim_pid || true

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$status" = 0 ] || fail "exit status $status: $(cat "$work/err.txt" "$work/messages.txt" 2>/dev/null)"
grep -q '^> REBOOT' "$work/flash/transcript.txt" || fail "the recovery did not reach the reboot"
calls=$(tr -d '\r' <"$work/program/helper-calls.txt" 2>/dev/null | sed -E 's/\[[0-9]+\]$/[PID]/')
expected='[hold][Ethernet 9][PID]
added
removed: released'
[ "$calls" = "$expected" ] || fail "the helper was asked: $calls"
[ $failures -eq 0 ]
