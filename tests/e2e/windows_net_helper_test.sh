#!/bin/sh
# The address for a run on Windows, under wine. wine must never reach the host's adapters, so
# the program's side runs with a recorder standing in for qx-recovery-net-helper.exe beside it
# (what it is asked, and that the address is let go of on every way a run ends), and the real
# helper only gets command lines it refuses before it changes anything.
# Usage: windows_net_helper_test.sh <qx-recovery-cli.exe> <qx-recovery-net-helper.exe>
#        <recorder.exe> <Linux bin folder> <work folder>
set -eu
cli=${1:?cli} helper=${2:?helper} recorder=${3:?recorder} linux_bin=${4:?bin} work=${5:?work}
sim=$linux_bin/qx-gateway-sim
[ -x "$sim" ] || { echo "no $sim: build the Linux programs first (make build)"; exit 1; }
command -v wine >/dev/null || { echo "no wine"; exit 1; }
export WINEDEBUG=-all QX_TEST_NETWORK_GUARD=1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work/image"
work=$(cd "$work" && pwd)
{ printf 'hsqs'; head -c 3000 /dev/zero | tr '\0' '\125'; } >"$work/image/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 500 /dev/zero | tr '\0' '\132'; } >"$work/image/qx-boot.bin"
printf '<?xml version="1.0"?>\r\n<config version="QX-1.0.2.0.1-e2e">\r\n</config>\r\n' \
    >"$work/image/config.xml"

# 0. The helper always runs elevated: Windows asks before it starts, never the helper itself.
wrestool -x --raw --type=24 "$helper" | grep -q 'level="requireAdministrator"' ||
    fail "the helper's manifest does not require an administrator"

# 1. The helper's own command line: everything but "hold NAME PID" and "remove NAME" with a
# name the recovery accepts is refused (2), and loopback (6), an adapter that is not there (3)
# or a process that does not wait for it (7) is refused before anything is changed.
while IFS='|' read -r expected args; do
    status=0
    # shellcheck disable=SC2086
    eval "timeout 60 wine \"\$helper\" $args" >/dev/null 2>"$work/helper-err.txt" || status=$?
    [ "$status" = "$expected" ] || fail "helper $args: status $status, not $expected ($(cat "$work/helper-err.txt"))"
done <<'CASES'
2|
2|hold
2|hold lo
2|hold lo 1 2
2|add lo
2|remove
2|remove lo lo
2|hold lo 0
2|hold lo 012
2|hold lo 4294967296
2|hold lo -5
2|hold lo 12x
2|remove "-lo"
2|remove "lo "
2|remove "a\"b"
2|remove "a:b"
2|remove "a|b"
2|HOLD lo 12
6|remove lo
7|hold lo 4
7|hold "No Such Adapter" 4
3|remove "No Such Adapter"
CASES

# The record and the run logs lie in the user's local application data of the prefix.
appdata=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')")/qx-recovery
record=$appdata/added-address
rm -f "$record"

# run <name> <program folder> <cli arguments...>: one console run, its status in $status and
# the run log it wrote in $work/<name>/run.log.
run() {
    name=$1 folder=$2
    shift 2
    dir=$work/$name
    mkdir -p "$dir"
    ls "$appdata" 2>/dev/null | sort >"$dir/logs-before"
    status=0
    timeout 120 wine "$folder/qx-recovery-cli.exe" --image-folder "$work/image" \
        --time-scale 0.01 "$@" >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
    ls "$appdata" | sort | comm -13 "$dir/logs-before" - | grep '\.log$' |
        while read -r log; do cat "$appdata/$log"; done >"$dir/run.log"
}

# A program folder with the recorder as its helper, as the installer lays it out.
stage() {
    rm -rf "$work/$1" && mkdir -p "$work/$1"
    cp "$cli" "$work/$1/qx-recovery-cli.exe"
    cp "$recorder" "$work/$1/qx-recovery-net-helper.exe"
    [ -z "${2-}" ] || echo "$2" >"$work/$1/helper-status.txt"
}
calls() { tr -d '\r' <"$work/$1/helper-calls.txt" 2>/dev/null | sed -E 's/\[[0-9]+\]$/[PID]/'; }

# 2. A run that ends (here: nobody answers the login) gives the address back, and asks once:
# the helper started directly (wine's processes are elevated) and through the "runas" verb.
for way in direct runas; do
    stage "held-$way"
    QX_TEST_NET_HELPER_RUNAS=$([ $way = runas ] && echo 1 || echo 0) run "held-$way-run" \
        "$work/held-$way" --set-address "Ethernet 9" --device 127.0.0.2 --control-port 9
    [ "$status" = 6 ] || fail "$way: status $status, not 6 (login failed): $(cat "$work/held-$way-run/err.txt")"
    expected='[hold][Ethernet 9][PID]
added
removed: released'
    [ "$(calls "held-$way")" = "$expected" ] || fail "$way: the helper was asked: $(calls "held-$way")"
    grep -q '^Added 192.168.0.99/24 to Ethernet 9; it is removed when the run ends.' \
        "$work/held-$way-run/out.txt" || fail "$way: not told what was added"
    [ ! -e "$record" ] || fail "$way: the record stayed after the address was given back"
    prompt=$([ $way = runas ] && echo ' (through the elevation prompt)' || true)
    grep -q "network helper: \"hold\" \"Ethernet 9\" \"[0-9]*\"$prompt\$" \
        "$work/held-$way-run/run.log" || fail "$way: the run log does not say how the helper was asked"
done

# 3. What the helper answers, and what the console then does: nothing is held and the record
# goes; "already there" goes on to the run.
while IFS='|' read -r answer exit_status text; do
    stage "answer-$answer" "$answer"
    run "answer-$answer-run" "$work/answer-$answer" --set-address "Ethernet 9" \
        --device 127.0.0.2 --control-port 9
    [ "$status" = "$exit_status" ] || fail "helper answer $answer: status $status, not $exit_status"
    grep -qF "$text" "$work/answer-$answer-run/out.txt" "$work/answer-$answer-run/err.txt" ||
        fail "helper answer $answer: no \"$text\" in $(cat "$work/answer-$answer-run/err.txt")"
    [ ! -e "$record" ] || fail "helper answer $answer: the record stayed"
    [ "$(calls "answer-$answer")" = '[hold][Ethernet 9][PID]' ] ||
        fail "helper answer $answer: asked $(calls "answer-$answer")"
done <<'CASES'
3|5|Could not add 192.168.0.99/24 to Ethernet 9: there is no adapter Ethernet 9.
4|5|Could not add 192.168.0.99/24 to Ethernet 9: Windows did not permit it.
6|5|Ethernet 9 is the loopback adapter or not up.
1|5|the network helper ended with status 1.
7|5|the network helper could not reach this program.
5|6|Ethernet 9 has 192.168.0.99/24 already; it is left as it is.
CASES
# Nothing after a refused set-up reached the network.
grep -q 'Gateway found\|Logging in\|login' "$work/answer-3-run/out.txt" &&
    fail "the run went on after the set-up failed"

# 4. A killed run: the helper lets go as the program ends; the record it leaves names an
# adapter without the address, so the next start removes the record and asks nothing.
stage killed
mkdir -p "$work/killed-run"
timeout 120 wine "$work/killed/qx-recovery-cli.exe" --image-folder "$work/image" --set-address "Ethernet 9" \
    --broadcast-address 127.0.0.2 --local-address 127.0.0.1 --discovery-port 9 \
    >"$work/killed-run/out.txt" 2>&1 &
i=0
while ! grep -q '^added' "$work/killed/helper-calls.txt" 2>/dev/null && [ $i -lt 300 ]; do
    sleep 0.1; i=$((i + 1))
done
[ -e "$record" ] || fail "killed: no record while the address is held"
# This test's own program only: its path holds the work folder's name.
pid=$(pgrep -f "^[^ ]*$(basename "$work").killed.qx-recovery-cli.exe" | head -1 || true)
if [ -n "$pid" ]; then kill -KILL "$pid"; else fail "killed: the program was not found"; fi
i=0
while ! grep -q '^removed' "$work/killed/helper-calls.txt" 2>/dev/null && [ $i -lt 300 ]; do
    sleep 0.1; i=$((i + 1))
done
wait || true
expected='[hold][Ethernet 9][PID]
added
removed: the program ended'
[ "$(calls killed)" = "$expected" ] || fail "killed: the helper saw $(calls killed)"
[ -e "$record" ] || fail "killed: the record did not stay"
run killed-run "$work/killed" --check
[ -e "$record" ] || fail "killed: --check, which changes nothing, took the record"
run killed-run "$work/killed" --device 127.0.0.2 --control-port 9
[ ! -e "$record" ] || fail "killed: the next start left the record"
[ "$(calls killed)" = "$expected" ] || fail "killed: the next start asked the helper: $(calls killed)"

# 5. The real helper beside the program: on loopback it refuses before changing anything, and
# the program says so.
rm -rf "$work/real" && mkdir -p "$work/real"
cp "$cli" "$helper" "$work/real/"
run real-run "$work/real" --set-address lo --device 127.0.0.2 --control-port 9
[ "$status" = 5 ] || fail "real helper on lo: status $status, not 5"
grep -qF 'Could not add 192.168.0.99/24 to lo: lo is the loopback adapter or not up.' \
    "$work/real-run/err.txt" || fail "real helper on lo: $(cat "$work/real-run/err.txt")"
[ ! -e "$record" ] || fail "real helper on lo: the record stayed"

[ $failures -eq 0 ] && echo "all passed"
[ $failures -eq 0 ]
