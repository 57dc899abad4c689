#!/bin/sh
# The Windows console front end under wine recovers the Linux simulator on loopback, on the
# flash path (the gateway found by discovery) and on the memory path (--device): the partitions
# and memory files it leaves are byte for byte those of the same run of the Linux program, and
# the simulator's transcripts agree but for the data connection's port.
# Usage: windows_cli_test.sh <qx-recovery-cli.exe> <Linux bin folder> <work folder>
set -eu
# shellcheck source=tests/support/sim.sh
. "$(dirname "$0")/../support/sim.sh"
exe=${1:?exe}
linux_bin=${2:?Linux bin folder}
work=${3:?work folder}
sim=$linux_bin/qx-gateway-sim
linux_cli=$linux_bin/qx-recovery-cli
scale=0.01
for tool in "$sim" "$linux_cli"; do
    [ -x "$tool" ] || { echo "no $tool: build the Linux programs first (make build)"; exit 1; }
done
command -v wine >/dev/null || { echo "no wine"; exit 1; }

rm -rf "$work"
mkdir -p "$work/image/fw"
work=$(cd "$work" && pwd)
{ printf 'hsqs'; head -c 300000 /dev/zero | tr '\0' '\125'; } >"$work/image/fw/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 50000 /dev/zero | tr '\0' '\132'; } >"$work/image/qx-boot.bin"
printf '<?xml version="1.0"?>\r\n<config version="QX-1.0.2.0.1-e2e">\r\n</config>\r\n' \
    >"$work/image/config.xml"
{ printf 'hsqs'; head -c 60000 /dev/zero | tr '\0' '\156'; } >"$work/image/nsp.sma"
{ printf 'hsqs'; head -c 90000 /dev/zero | tr '\0' '\153'; } >"$work/image/ker.sma"

# run <name> <path: flash|memory> <program...>: one simulator, one recovery, its status.
run() {
    name=$1 path=$2
    shift 2
    dir=$work/$name
    mkdir -p "$dir/flash" "$dir/home" "$dir/tmp"
    prompt=QXBoot
    [ "$path" = memory ] && prompt=Adam2
    start_sim "$sim" "$dir/ready" "$dir/sim.log" --address 127.0.0.2 --control-port 0 \
        --discovery-bind 127.0.0.2 --discovery-port 0 --flash-dir "$dir/flash" \
        --time-scale $scale --once --erase-ms 100 --prompt "$prompt"
    if [ "$path" = memory ]; then
        find_gateway="--device 127.0.0.2"
    else
        find_gateway="--broadcast-address 127.0.0.2 --local-address 127.0.0.1"
    fi
    status=0
    # shellcheck disable=SC2086
    HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_RUNTIME_DIR=$dir/tmp TMPDIR=$dir/tmp \
        LOCALAPPDATA= QX_TEST_NETWORK_GUARD=1 timeout 120 "$@" --control-port "$control" \
        --discovery-port "$discovery" $find_gateway --time-scale $scale \
        --image-folder "$work/image" >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
    # A run that failed before it reached the gateway leaves the simulator waiting.
    [ $status -eq 0 ] || kill $sim_pid 2>/dev/null || true
    wait $sim_pid || true
    if [ $status -ne 0 ]; then
        echo "$name: exit status $status"
        cat "$dir/out.txt" "$dir/err.txt" "$dir/sim.log"
        return 1
    fi
}

failures=0
log=
for path in flash memory; do
    run "linux-$path" $path "$linux_cli" || failures=$((failures + 1))
    run "windows-$path" $path env WINEDEBUG=-all wine "$exe" || failures=$((failures + 1))
    [ $failures -eq 0 ] || break
    linux=$work/linux-$path/flash windows=$work/windows-$path/flash
    # Each partition and memory file, byte for byte.
    for f in $(cd "$linux" && ls | grep -v -e '^transcript.txt$' -e '^env.txt$'); do
        if ! cmp -s "$linux/$f" "$windows/$f"; then
            echo "$path: $f differs between the Linux and the Windows run"
            failures=$((failures + 1))
        fi
    done
    [ -n "$(cd "$windows" && ls mtd* 2>/dev/null)" ] ||
        { echo "$path: the Windows run wrote no partition"; failures=$((failures + 1)); }
    # The transcripts, with the data connection's port (chosen by the system) left out.
    normalise() { sed -E 's/^(> PORT ([0-9]+,){4})[0-9]+,[0-9]+/\1P,P/' "$1"; }
    normalise "$linux/transcript.txt" >"$work/$path-linux.transcript"
    normalise "$windows/transcript.txt" >"$work/$path-windows.transcript"
    if ! diff "$work/$path-linux.transcript" "$work/$path-windows.transcript"; then
        echo "$path: the transcripts differ"
        failures=$((failures + 1))
    fi
    # The run log of the Windows program lies in the user's local application data.
    grep -q 'Run log: C:\\users\\.*\\AppData\\Local\\qx-recovery\\.*\.log' "$work/windows-$path/out.txt" ||
        { echo "$path: no run log under %LOCALAPPDATA%\\qx-recovery"; failures=$((failures + 1)); }
    grep -q '^> REBOOT' "$work/$path-windows.transcript" ||
        { echo "$path: the Windows run did not reboot the gateway"; failures=$((failures + 1)); }
    # The console's log starts with the record the wizard's does.
    log=$(sed -n 's/^Run log: //p' "$work/windows-$path/out.txt" | tr -d '\r')
    log=$(winepath -u "$log" 2>/dev/null)
    for head in ' run +qx-recovery [0-9][0-9.]*, console$' ' run +arguments: .*--image-folder ' \
        ' run +settings: IsWindows6 ' ' run +seams: control port '; do
        tr -d '\r' <"$log" | grep -Eq "$head" ||
            { echo "$path: the run log has no line '$head'"; failures=$((failures + 1)); }
    done
done

# What a Windows user types and reads: a folder named in UTF-8 outside the ANSI code page,
# texts that name only what Windows has, and --check, which reads the folder only, writes no
# run log.
dir=$work/windows-texts
mkdir -p "$dir/home"
cp -r "$work/image" "$work/bild-ü"
wcli() {
    HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config QX_TEST_NETWORK_GUARD=1 \
        timeout 60 env WINEDEBUG=-all wine "$exe" "$@"
}
# The folder of the run logs, from a recovery above that got as far as naming its log.
[ -n "$log" ] || { echo "no recovery above named its run log: $failures failures"; exit 1; }
logs=$(dirname "$log")
before=$(ls "$logs" | wc -l)
status=0
wcli --check --image-folder "$work/bild-ü" >"$dir/check.txt" 2>"$dir/check.err" || status=$?
[ $status -eq 0 ] || { echo "--check of a folder named bild-ü: status $status"; cat "$dir/check.err"; failures=$((failures + 1)); }
grep -q "^Image folder: .*bild-ü (--image-folder)" "$dir/check.txt" ||
    { echo "--check does not name bild-ü in UTF-8:"; cat "$dir/check.txt"; failures=$((failures + 1)); }
[ "$(ls "$logs" | wc -l)" -eq "$before" ] ||
    { echo "--check wrote a run log"; failures=$((failures + 1)); }
# A folder deeper than Windows' old path limit of 260 characters is searched like any other.
long=$work/$(printf 'a%.0s' $(seq 1 120))/$(printf 'b%.0s' $(seq 1 120))/image
mkdir -p "$long"
cp -r "$work/image/." "$long/"
status=0
wcli --check --image-folder "$long" >"$dir/long.txt" 2>"$dir/long.err" || status=$?
if [ $status -ne 0 ] || ! grep -q '^Image folder: ' "$dir/long.txt"; then
    echo "--check of a folder of ${#long} characters: status $status"
    cat "$dir/long.err"
    failures=$((failures + 1))
fi
wcli --help >"$dir/help.txt" 2>&1 || true
for absent in XDG_DATA_HOME /usr/share pkexec sudo --auto-next --screenshot-dir 'needs root'; do
    if grep -q -- "$absent" "$dir/help.txt"; then
        echo "qx-recovery-cli.exe --help names $absent"
        failures=$((failures + 1))
    fi
done
grep -q 'LOCALAPPDATA%\\qx-recovery\\image' "$dir/help.txt" ||
    { echo "--help does not name %LOCALAPPDATA%\\qx-recovery\\image"; failures=$((failures + 1)); }
status=0
wcli --set-address eth0 --device 127.0.0.2 --image-folder "$work/image" >"$dir/set.txt" \
    2>"$dir/set.err" || status=$?
# The helper beside the program does the change there (its own test runs it against a
# recorder); here the test guard stops it before any adapter changes, and no advice is Linux's.
if [ $status -ne 5 ] || grep -q sudo "$dir/set.err" || ! grep -q 'Could not add 192.168.0.99/24' "$dir/set.err"; then
    echo "--set-address on Windows: status $status, not the Windows way:"
    cat "$dir/set.err"
    failures=$((failures + 1))
fi
[ $failures -eq 0 ]
