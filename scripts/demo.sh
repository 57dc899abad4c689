#!/usr/bin/env bash
# The whole recovery on one machine: a sample image folder, the simulated gateway on loopback,
# and the wizard (or, with CLI=1, the console front end) recovering it.
#
#   scripts/demo.sh [BUILD_DIR]        what `make demo` runs (BUILD_DIR defaults to build)
#
# Environment:
#   CLI=1               run `qx-recovery --cli` instead of the wizard
#   DEMO_TIME_SCALE=S   pace of every wait, the gateway's included (default 0.25: about half a
#                       minute; 1 is the real pace)
#   DEMO_MEMORY=1       the gateway's boot loader takes the memory path (the firmware goes
#                       through our flash writer running in the simulator's emulator)
#   DISPLAY             set: the wizard opens its window and you click Next; unset: it runs
#                       offscreen, presses Next itself and saves screenshots under the demo folder
set -euo pipefail

BUILD=${1:-build}
[ -d "$BUILD" ] || { echo "demo: no build folder $BUILD; run make first" >&2; exit 1; }
BUILD=$(cd "$BUILD" && pwd)
BIN=$BUILD/bin
DEMO=$BUILD/demo
SCALE=${DEMO_TIME_SCALE:-0.25}
# Loopback only: the simulated gateway answers discovery on its own loopback address.
GATEWAY=127.0.0.2
COMPUTER=127.0.0.1

for tool in "$BIN/qx-recovery" "$BIN/qx-gateway-sim"; do
  [ -x "$tool" ] || { echo "demo: $tool is missing; run make first" >&2; exit 1; }
done

rm -rf "$DEMO"
mkdir -p "$DEMO/image/fw" "$DEMO/flash"
DEMO=$(cd "$DEMO" && pwd)

# A sample image folder, as a release would ship it: a SquashFS firmware image (in a subfolder,
# so its remote name is fw\qx-firmware.img), a record image, the configuration with its
# version, and the two small images.
{ printf 'hsqs'; head -c 1500000 /dev/zero | tr '\0' '\125'; } >"$DEMO/image/fw/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 200000 /dev/zero | tr '\0' '\132'; } >"$DEMO/image/qx-boot.bin"
cat >"$DEMO/image/config.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<config version="QX-1.0.2.0.1-demo">
  <lan address="192.168.0.1" mask="255.255.255.0"/>
</config>
EOF
{ printf 'hsqs'; head -c 60000 /dev/zero | tr '\0' '\156'; } >"$DEMO/image/nsp.sma"
{ printf 'hsqs'; head -c 90000 /dev/zero | tr '\0' '\153'; } >"$DEMO/image/ker.sma"

sim_args=(--address "$GATEWAY" --control-port 0 --discovery-bind "$GATEWAY" --discovery-port 0
  --flash-dir "$DEMO/flash" --time-scale "$SCALE" --ready-file "$DEMO/sim.ready" --once)
if [ "${DEMO_MEMORY:-0}" = 1 ]; then
  sim_args+=(--prompt Adam2)
fi
"$BIN/qx-gateway-sim" "${sim_args[@]}" 2>"$DEMO/sim.log" &
SIM=$!
trap 'kill "$SIM" 2>/dev/null || true; wait "$SIM" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  [ -s "$DEMO/sim.ready" ] && break
  kill -0 "$SIM" 2>/dev/null || { echo "demo: the simulated gateway did not start:" >&2; cat "$DEMO/sim.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$DEMO/sim.ready" ] || { echo "demo: the simulated gateway did not come up" >&2; exit 1; }
CONTROL_PORT=$(awk '$1 == "control" { print $2 }' "$DEMO/sim.ready")
DISCOVERY_PORT=$(awk '$1 == "discovery" { print $2 }' "$DEMO/sim.ready")
echo "demo: simulated gateway at $GATEWAY (control port $CONTROL_PORT, discovery port $DISCOVERY_PORT)"

# The discovery request goes to the gateway's loopback address instead of a real broadcast.
app_args=(--control-port "$CONTROL_PORT" --discovery-port "$DISCOVERY_PORT"
  --broadcast-address "$GATEWAY" --local-address "$COMPUTER" --time-scale "$SCALE"
  --image-folder "$DEMO/image")

status=0
if [ "${CLI:-0}" = 1 ]; then
  "$BIN/qx-recovery" --cli "${app_args[@]}" || status=$?
else
  export QX_BOARD_REPORT="$DEMO/board.txt"
  if [ -n "${DISPLAY:-}" ]; then
    echo "demo: the wizard opens; click Next, then wait for Finish"
    "$BIN/qx-recovery" "${app_args[@]}" || status=$?
  else
    echo "demo: no display; the wizard runs offscreen and presses Next and Finish itself"
    QT_QPA_PLATFORM=offscreen "$BIN/qx-recovery" "${app_args[@]}" --auto-next --auto-finish \
      --screenshot-dir "$DEMO" || status=$?
  fi
  if [ -s "$DEMO/board.txt" ]; then
    echo "demo: the task board at the end:"
    # The report's last lines are the stages' internal results, kept for the tests.
    grep -v -E '^(login|run): ' "$DEMO/board.txt"
  fi
  # The wizard names its pictures by page template; in the order a user sees them:
  n=1
  for shot in page_133:welcome page_136:reset-wait page_135:recovery end:end; do
    if [ -f "$DEMO/${shot%%:*}.png" ]; then
      mv "$DEMO/${shot%%:*}.png" "$DEMO/$n-${shot#*:}.png"
      n=$((n + 1))
    fi
  done
  ls "$DEMO"/[0-9]-*.png >/dev/null 2>&1 && echo "demo: screenshots: $(cd "$DEMO" && echo [0-9]-*.png) in $DEMO"
fi

echo "demo: what the gateway received (transcript $DEMO/flash/transcript.txt):"
grep '^> ' "$DEMO/flash/transcript.txt" | sed 's/^> /  /' || true
for n in 0 1 2 3 4 5 6; do
  f="$DEMO/flash/mtd$n"
  [ -f "$f" ] && printf '  mtd%s  %9s bytes\n' "$n" "$(stat -c %s "$f")"
done
if [ "$status" -eq 0 ]; then
  echo "demo: recovery complete"
elif [ "$status" -eq 3 ]; then
  echo "demo: another qx-recovery is running on this machine (one at a time); try again when it has ended" >&2
else
  echo "demo: the recovery ended with status $status" >&2
fi
exit "$status"
