#!/usr/bin/env bash
# The console front end on Linux against the Windows one under wine, side by side: each run
# recovers the same Linux simulator on loopback (--device, no erase delay) at time scale 0.1,
# the two programs taking turns. Prints each run's wall time, the medians and their ratio;
# asserts nothing. The Windows build lies in $WINDOWS_BUILD (default build-windows, made by
# `make windows`); the bench's wine prefix in $WINDOWS_BUILD/wine-bench.
#
#   bench/wine_console.sh [Linux build] [runs] [memory|flash]
set -uo pipefail
build=${1:-build}
runs=${2:-${QX_BENCH_RUNS:-5}}
path=${3:-flash}
scale=${QX_BENCH_SCALE:-0.1}
windows_build=${WINDOWS_BUILD:-build-windows}
sim=$build/bin/qx-gateway-sim
linux_cli=$build/bin/qx-recovery-cli
exe=$windows_build/bin/qx-recovery-cli.exe
for tool in "$sim" "$linux_cli" "$exe"; do
  [ -e "$tool" ] || { echo "wine_console: skipped (no $tool; make build windows)"; exit 0; }
done
command -v wine >/dev/null || { echo "wine_console: skipped (no wine)"; exit 0; }
# A prefix of the bench's own (made once, kept in the Windows build) with a server of its own:
# `make test-windows` makes its prefix afresh, and the bench ends its server when done.
export WINEPREFIX=${QX_BENCH_WINEPREFIX:-$(cd "$windows_build" && pwd)/wine-bench} WINEDEBUG=-all
work=$(mktemp -d /tmp/qx-bench-wine-XXXXXX)
mkdir -p "$work/image/fw"
{ printf 'hsqs'; head -c 300000 /dev/zero | tr '\0' '\125'; } >"$work/image/fw/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 50000 /dev/zero | tr '\0' '\132'; } >"$work/image/qx-boot.bin"
printf '<?xml version="1.0"?>\r\n<config version="QX-1.0.2.0.1-bench">\r\n</config>\r\n' \
  >"$work/image/config.xml"
{ printf 'hsqs'; head -c 60000 /dev/zero | tr '\0' '\156'; } >"$work/image/nsp.sma"
{ printf 'hsqs'; head -c 90000 /dev/zero | tr '\0' '\153'; } >"$work/image/ker.sma"
prompt=QXBoot
[ "$path" = memory ] && prompt=Adam2

# wine keeps its server's socket beneath TMPDIR: one folder for all runs (a folder per run would
# start a server and boot the prefix for each).
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
if [ ! -d "$WINEPREFIX" ]; then
  echo "making the wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# wine ends the prefix's own processes (services, devices, the desktop) with the last program
# and starts them again with the next, a second or more that a Windows machine never pays: a
# console that waits on a pipe keeps them for the bench (wineserver -k ends it).
mkfifo "$work/hold"
wine cmd.exe <"$work/hold" >/dev/null 2>&1 9>&- &
exec 9>"$work/hold"

# run <dir> <program...>: one simulator, one recovery; prints the recovery's wall time in s.
run() {
  local dir=$1 sim_pid control start end status=0
  shift
  rm -rf "$dir" && mkdir -p "$dir/flash" "$dir/home" "$dir/run"
  "$sim" --address 127.0.0.2 --control-port 0 --no-discovery --flash-dir "$dir/flash" \
    --time-scale "$scale" --ready-file "$dir/ready" --once --erase-ms 0 --prompt "$prompt" \
    2>"$dir/sim.log" 9>&- &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$dir/ready" ] && break; sleep 0.05; done
  control=$(awk '$1 == "control" { print $2 }' "$dir/ready")
  start=$(date +%s.%N)
  HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_RUNTIME_DIR=$dir/run \
    LOCALAPPDATA= QX_TEST_NETWORK_GUARD=1 timeout 300 "$@" --device 127.0.0.2 \
    --control-port "$control" --time-scale "$scale" --image-folder "$work/image" \
    >"$dir/out.txt" 2>"$dir/err.txt" 9>&- || status=$?
  end=$(date +%s.%N)
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  if [ $status -ne 0 ]; then
    echo "failed (exit $status)" >&2
    tail -5 "$dir/out.txt" "$dir/err.txt" >&2
    return 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The first start in the prefix boots it and loads its DLLs into the page cache: not counted.
wine "$exe" --help >/dev/null 2>&1 || true
linux_times=() windows_times=() failed=0
echo "console, $path path, time scale $scale, $runs runs each (Linux and wine in turn)"
for i in $(seq "$runs"); do
  l=$(run "$work/linux" "$linux_cli") || { failed=1; break; }
  w=$(run "$work/windows" wine "$exe") || { failed=1; break; }
  linux_times+=("$l") windows_times+=("$w")
  printf 'run %d: Linux %7.3f s   wine %7.3f s   ratio %.4f\n' "$i" "$l" "$w" \
    "$(awk -v a="$l" -v b="$w" 'BEGIN { print b / a }')"
done
[ ${#linux_times[@]} -gt 0 ] || exit 1
lm=$(printf '%s\n' "${linux_times[@]}" | median)
wm=$(printf '%s\n' "${windows_times[@]}" | median)
printf 'median: Linux %7.3f s   wine %7.3f s   wine / Linux %.4f   (goal <= 1.05)\n' "$lm" "$wm" \
  "$(awk -v a="$lm" -v b="$wm" 'BEGIN { print b / a }')"
exit $failed
