#!/usr/bin/env bash
# The Debian package as a user gets it: build it, lintian, install it with dpkg (and apt-get for
# its dependencies), run the installed programs (a console recovery of the installed simulated
# gateway on loopback, with the images in the user's data folder), validate the installed
# launcher entry and metadata, find the man page, then purge it and look for what it left.
#
#   package_test.sh BUILD_DIR VERSION      (CTest: package_deb_install_run_purge)
#
# It installs into this system, so it runs only as root and only when QX_TEST_PACKAGE=1
# (`make test-package`, which .ci/run calls); otherwise it says so and is counted as skipped.
set -euo pipefail

BUILD=$1
VERSION=$2
SKIP=77
PACKAGE=qx-recovery

if [ "${QX_TEST_PACKAGE:-0}" != 1 ]; then
  echo "package test skipped: it installs into this system; run it with make test-package"
  exit $SKIP
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: dpkg -i needs root (run make test-package as root, as .ci/run does)"
  exit $SKIP
fi
if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q "install ok installed"; then
  echo "package test skipped: $PACKAGE is installed on this machine already; it is not replaced"
  exit $SKIP
fi
for tool in lintian dpkg apt-get desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || { echo "package test: $tool is missing (make deps)" >&2; exit 1; }
done

fail() {
  echo "package test FAILED: $*" >&2
  exit 1
}

SCRATCH=$(mktemp -d /tmp/qx-package-test-XXXXXX)
SIM_PID=
INSTALLED=0
cleanup() {
  if [ -n "$SIM_PID" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  if [ "$INSTALLED" = 1 ]; then
    dpkg --purge "$PACKAGE" >/dev/null 2>&1 || true
  fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

echo "== make package"
cmake --build "$BUILD" --target package
DEB="$BUILD/${PACKAGE}_${VERSION}_$(dpkg --print-architecture).deb"
[ -f "$DEB" ] || fail "no $DEB"

echo "== lintian"
# Errors fail the test; warnings and below are shown.
lintian --fail-on error --display-level '>=info' "$DEB" || fail "lintian reports errors"

echo "== dpkg -i"
INSTALLED=1
if ! dpkg -i "$DEB"; then
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq --no-install-recommends
fi
dpkg-query -W -f='${Status}' "$PACKAGE" | grep -q "install ok installed" || fail "not installed"
dpkg-query -W -f='${Depends}\n' "$PACKAGE" | grep -q "qt6-wayland" || fail "no qt6-wayland dependency"

echo "== the installed programs"
[ "$(command -v qx-recovery)" = /usr/bin/qx-recovery ] || fail "qx-recovery is not /usr/bin/qx-recovery"
/usr/bin/qx-recovery --version | grep -qx "qx-recovery $VERSION" || fail "qx-recovery --version"
/usr/bin/qx-gateway-sim --help >/dev/null || fail "qx-gateway-sim --help"
# NetworkManager's module lies where the program looks for it (lib/qx-recovery/ beside bin/),
# loads with what the package depends on, and the program itself does not link libnm.
NM_MODULE=/usr/lib/qx-recovery/qx-recovery-nm.so
if [ -e "$BUILD/lib/qx-recovery/qx-recovery-nm.so" ]; then
  case "$(stat -c '%U %a' "$NM_MODULE" 2>/dev/null)" in
    "root 644" | "root 755") ;;
    *) fail "$NM_MODULE is not installed as root's, writable by root alone" ;;
  esac
  python3 -c "import ctypes, sys; ctypes.CDLL(sys.argv[1]).qx_nm_client_module" "$NM_MODULE" ||
    fail "$NM_MODULE does not load"
  readelf -d /usr/bin/qx-recovery | grep -q 'NEEDED.*libnm' && fail "qx-recovery links libnm"
  dpkg-query -W -f='${Depends}\n' "$PACKAGE" | grep -q "libnm0" || fail "no libnm0 dependency"
fi

# A user of its own: the images in $XDG_DATA_HOME, settings, logs and the lock in scratch folders.
export HOME=$SCRATCH/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_STATE_HOME=$HOME/.local/state
export XDG_RUNTIME_DIR=$SCRATCH/runtime
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$SCRATCH/flash" "$SCRATCH/work"
chmod 700 "$XDG_RUNTIME_DIR"
IMAGES=$XDG_DATA_HOME/qx-recovery/image
mkdir -p "$IMAGES"
{ printf 'hsqs'; head -c 300000 /dev/zero | tr '\0' '\125'; } >"$IMAGES/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 50000 /dev/zero | tr '\0' '\132'; } >"$IMAGES/qx-boot.bin"
cat >"$IMAGES/config.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<config version="QX-1.0.2.0.1-package-test">
  <lan address="192.168.0.1" mask="255.255.255.0"/>
</config>
XML
{ printf 'hsqs'; head -c 6000 /dev/zero | tr '\0' '\156'; } >"$IMAGES/nsp.sma"
{ printf 'hsqs'; head -c 9000 /dev/zero | tr '\0' '\153'; } >"$IMAGES/ker.sma"

echo "== a console recovery of the installed simulated gateway on 127.0.0.2"
GATEWAY=127.0.0.2
/usr/bin/qx-gateway-sim --address $GATEWAY --control-port 0 --discovery-bind $GATEWAY \
  --discovery-port 0 --flash-dir "$SCRATCH/flash" --time-scale 0.02 --once \
  --ready-file "$SCRATCH/sim.ready" 2>"$SCRATCH/sim.log" &
SIM_PID=$!
for _ in $(seq 200); do
  [ -s "$SCRATCH/sim.ready" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || { cat "$SCRATCH/sim.log" >&2; fail "the simulator ended"; }
  sleep 0.05
done
[ -s "$SCRATCH/sim.ready" ] || fail "the simulator did not come up"
CONTROL_PORT=$(awk '$1 == "control" { print $2 }' "$SCRATCH/sim.ready")
DISCOVERY_PORT=$(awk '$1 == "discovery" { print $2 }' "$SCRATCH/sim.ready")

# From an empty folder and without --image-folder: the images are found in $XDG_DATA_HOME.
status=0
(cd "$SCRATCH/work" && timeout 180 /usr/bin/qx-recovery --cli --no-network-check \
  --control-port "$CONTROL_PORT" --discovery-port "$DISCOVERY_PORT" \
  --broadcast-address $GATEWAY --local-address 127.0.0.1 --time-scale 0.02) \
  >"$SCRATCH/cli.out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$SCRATCH/cli.out" >&2
  fail "qx-recovery --cli ended with $status"
fi
wait "$SIM_PID" || true
SIM_PID=
for image in qx-firmware.img qx-boot.bin; do
  found=0
  for part in "$SCRATCH"/flash/mtd*; do
    cmp -s "$IMAGES/$image" "$part" && found=1
  done
  [ "$found" = 1 ] || fail "no partition holds $image"
done
grep -q '^> REBOOT' "$SCRATCH/flash/transcript.txt" || fail "the gateway was not rebooted"

echo "== launcher entry, metadata, icon, man pages"
desktop-file-validate /usr/share/applications/org.qxrecovery.QxRecovery.desktop ||
  fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/org.qxrecovery.QxRecovery.metainfo.xml ||
  fail "appstreamcli validate"
for size in 16 22 24 32 48 64 128 256; do
  [ -s /usr/share/icons/hicolor/${size}x${size}/apps/qx-recovery.png ] || fail "no ${size} px icon"
done
[ -s /usr/share/icons/hicolor/scalable/apps/qx-recovery.svg ] || fail "no scalable icon"
[ -s /usr/share/qx-recovery/image/README ] || fail "no image folder README"
# The network helper's polkit action names the helper where it is installed.
POLICY=/usr/share/polkit-1/actions/org.qxrecovery.set-address.policy
if [ -f "$POLICY" ]; then
  helper=$(sed -n 's|.*"org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' "$POLICY")
  [ "$helper" = /usr/libexec/qx-recovery/qx-recovery-net-helper ] && [ -x "$helper" ] ||
    fail "the polkit action names '$helper'"
fi
man -w qx-recovery || fail "man -w qx-recovery"
man -w qx-gateway-sim || fail "man -w qx-gateway-sim"

echo "== dpkg --purge"
mapfile -t FILES < <(dpkg-query -L "$PACKAGE")
dpkg --purge "$PACKAGE"
INSTALLED=0
left=()
for f in "${FILES[@]}"; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then
    left+=("$f")
  fi
done
for d in /usr/share/qx-recovery /usr/libexec/qx-recovery /usr/lib/qx-recovery /usr/share/doc/qx-recovery; do
  [ -e "$d" ] && left+=("$d")
done
[ ${#left[@]} -eq 0 ] || fail "left behind after the purge: ${left[*]}"
dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q "installed" && fail "still known to dpkg"
echo "package test: built, lintian clean of errors, installed, recovered, validated, purged"
