#!/bin/sh
# The Windows wizard (qx-recovery.exe) under wine on an X display, against the Linux simulator
# on loopback (--device), on the memory path and on the flash path (the boot loader's prompt
# decides which): Next and Finish pressed by the program, exit
# status 0, the partitions and memory files byte for byte those of the Linux wizard's run, the
# pictures of the welcome page and the finished recovery of the Linux pages' size and with the
# pages' controls in them (not a blank window).
# Usage: windows_wizard_test.sh <qx-recovery.exe> <Linux bin folder> <work folder>
set -eu
# shellcheck source=tests/support/sim.sh
. "$(dirname "$0")/../support/sim.sh"
exe=${1:?exe}
linux_bin=${2:?Linux bin folder}
work=${3:?work folder}
sim=$linux_bin/qx-gateway-sim
linux_wizard=$linux_bin/qx-recovery
scale=0.01
for tool in "$sim" "$linux_wizard"; do
    [ -x "$tool" ] || { echo "no $tool: build the Linux programs first (make build)"; exit 1; }
done
command -v wine >/dev/null || { echo "no wine"; exit 1; }
command -v identify >/dev/null || { echo "no identify (imagemagick)"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run (make test-windows-ui)"; exit 1; }

rm -rf "$work"
mkdir -p "$work/image/fw"
work=$(cd "$work" && pwd)
{ printf 'hsqs'; head -c 300000 /dev/zero | tr '\0' '\125'; } >"$work/image/fw/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 50000 /dev/zero | tr '\0' '\132'; } >"$work/image/qx-boot.bin"
printf '<?xml version="1.0"?>\r\n<config version="QX-1.0.2.0.1-e2e">\r\n</config>\r\n' \
    >"$work/image/config.xml"
{ printf 'hsqs'; head -c 60000 /dev/zero | tr '\0' '\156'; } >"$work/image/nsp.sma"
{ printf 'hsqs'; head -c 90000 /dev/zero | tr '\0' '\153'; } >"$work/image/ker.sma"

# run <name> <prompt> <program...>: one simulator, one unattended wizard run, its status.
run() {
    name=$1
    prompt=$2
    shift 2
    dir=$work/$name
    mkdir -p "$dir/flash" "$dir/home" "$dir/tmp" "$dir/shots"
    start_sim "$sim" "$dir/ready" "$dir/sim.log" --address 127.0.0.2 --control-port 0 \
        --discovery-bind 127.0.0.2 --discovery-port 0 --flash-dir "$dir/flash" \
        --time-scale $scale --once --erase-ms 100 --prompt "$prompt"
    status=0
    HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_RUNTIME_DIR=$dir/tmp TMPDIR=$dir/tmp \
        QX_TEST_NETWORK_GUARD=1 QX_TEST_MESSAGE_LOG=$dir/messages.txt timeout 180 "$@" \
        --auto-next --auto-finish --screenshot-dir "$dir/shots" --device 127.0.0.2 \
        --control-port "$control" --time-scale $scale --image-folder "$work/image" \
        >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
    kill $sim_pid 2>/dev/null || true
    wait $sim_pid || true
    if [ $status -ne 0 ]; then
        echo "$name: exit status $status"
        cat "$dir/out.txt" "$dir/err.txt" "$dir/sim.log" "$dir/messages.txt" 2>/dev/null
        return 1
    fi
}

failures=0
# Adam2 takes the memory path (our flash writer in the simulator's emulator); QXBoot the flash
# path.
for path in memory:Adam2 flash:QXBoot; do
    kind=${path%%:*}
    prompt=${path#*:}
    run "$kind-linux" "$prompt" env QT_QPA_PLATFORM=offscreen "$linux_wizard" ||
        failures=$((failures + 1))
    run "$kind-windows" "$prompt" env WINEDEBUG=-all wine "$exe" || failures=$((failures + 1))
done
[ $failures -eq 0 ] || exit 1

for kind in memory flash; do
    linux=$work/$kind-linux/flash windows=$work/$kind-windows/flash
    for f in $(cd "$linux" && ls | grep -v -e '^transcript.txt$' -e '^env.txt$' -e '^console.txt$'); do
        cmp -s "$linux/$f" "$windows/$f" ||
            { echo "$kind: $f differs between the Linux and the Windows run"; failures=$((failures + 1)); }
    done
    [ -n "$(cd "$windows" && ls mtd* 2>/dev/null)" ] ||
        { echo "$kind: the Windows run wrote no partition"; failures=$((failures + 1)); }
    grep -q '^> REBOOT' "$windows/transcript.txt" ||
        { echo "$kind: the Windows run did not reboot the gateway"; failures=$((failures + 1)); }

    # The pictures: every page shown and the end, each the size of the Linux one; a picture of
    # one to three colours is a window whose controls were not captured (a plain page is 7+).
    for shot in $(cd "$work/$kind-linux/shots" && ls); do
        w=$work/$kind-windows/shots/$shot
        [ -s "$w" ] || { echo "$kind: no Windows picture $shot"; failures=$((failures + 1)); continue; }
        size_linux=$(identify -format '%wx%h' "$work/$kind-linux/shots/$shot")
        size_windows=$(identify -format '%wx%h' "$w")
        [ "$size_linux" = "$size_windows" ] ||
            { echo "$kind: $shot: $size_windows on Windows, $size_linux on Linux"; failures=$((failures + 1)); }
        colours=$(identify -format '%k' "$w")
        [ "$colours" -gt 3 ] ||
            { echo "$kind: $shot: only $colours colours: the controls are missing"; failures=$((failures + 1)); }
    done
done
# The flash path wrote the firmware as it stands; the memory path through the flash writer.
cmp -s "$work/flash-windows/flash/mtd0" "$work/image/fw/qx-firmware.img" ||
    { echo "flash: mtd0 is not the firmware"; failures=$((failures + 1)); }
[ $failures -eq 0 ]
