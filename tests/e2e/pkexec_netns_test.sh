#!/bin/sh
# The wizard's "Set it up for me" through pkexec for real, as an unprivileged user (nobody):
# polkitd on a private system bus, all inside a network and mount namespace of this test's
# own (unshare), so that neither this machine's bus nor its interfaces are touched. The helper
# is "installed" on a private /usr/libexec, its policy and a polkit rule on private folders.
# Cases: the rule lets the user through (the address is added, and removed when the wizard is
# closed), the rule refuses, the rule asks for a password with no agent there, no polkitd.
#   pkexec_netns_test.sh BIN_DIR SOURCE_DIR
set -u

if [ "${1:-}" = --inner ]; then
    # Inside the namespaces: $2 case, $3 bin folder, $4 source folder, $5 work folder.
    case=$2 bin=$3 src=$4 work=$5
    user=$work/$case
    mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -p /run/dbus || exit 1
    mount -t tmpfs -o mode=0755 tmpfs /usr/libexec || exit 1
    mkdir -p /usr/libexec/qx-recovery
    cp "$bin/qx-recovery-net-helper" /usr/libexec/qx-recovery/ || exit 1
    chmod 0755 /usr/libexec/qx-recovery/qx-recovery-net-helper
    mount -t tmpfs -o mode=0755 tmpfs /usr/share/polkit-1/actions || exit 1
    sed 's|@QX_NET_HELPER_PATH@|/usr/libexec/qx-recovery/qx-recovery-net-helper|' \
        "$src/packaging/org.qxrecovery.set-address.policy.in" \
        >/usr/share/polkit-1/actions/org.qxrecovery.set-address.policy
    mkdir -p /etc/polkit-1/rules.d
    mount -t tmpfs -o mode=0755 tmpfs /etc/polkit-1/rules.d || exit 1
    case $case in
        allowed) result=YES ;;
        refused) result=NO ;;
        *) result=AUTH_ADMIN ;;
    esac
    cat >/etc/polkit-1/rules.d/10-qx-test.rules <<EOF
polkit.addRule(function(action, subject) {
  if (action.id == "org.qxrecovery.set-address" && subject.user == "nobody")
    return polkit.Result.$result;
});
EOF
    ip link set lo up
    ip link add qxp0 type veth peer name qxp1 && ip link set qxp0 up && ip link set qxp1 up || exit 1
    cat >"$work/bus-$case.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
    polkit="" wizard=""
    # Whatever way this ends, nothing of it stays running.
    trap '[ -n "$wizard" ] && kill -KILL $wizard 2>/dev/null; [ -n "$polkit" ] && { kill $polkit 2>/dev/null; wait $polkit; }; [ -s "$work/dbus-$case.pid" ] && kill "$(cat "$work/dbus-$case.pid")" 2>/dev/null' EXIT
    dbus-daemon --config-file="$work/bus-$case.conf" --fork --print-pid >"$work/dbus-$case.pid" ||
        exit 1
    if [ "$case" != no-polkitd ]; then
        /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd-$case.log" 2>&1 &
        polkit=$!
        # Until it owns its name on the bus (bounded).
        i=0
        while [ $i -lt 100 ] && ! dbus-send --system --print-reply --dest=org.freedesktop.DBus \
            /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
            string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q true; do
            sleep 0.05
            i=$((i + 1))
        done
    fi
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i PATH=/usr/bin:/bin HOME="$user" XDG_RUNTIME_DIR="$user/run" \
        XDG_CONFIG_HOME="$user" XDG_DATA_HOME="$user" XDG_STATE_HOME="$user" \
        QT_QPA_PLATFORM=offscreen QX_TEST_NETWORK_GUARD=1 QX_TEST_MESSAGE_LOG="$user/boxes.txt" \
        "$bin/qx-recovery" --set-address qxp0 --auto-next --time-scale 0.05 --control-port 2121 \
        --image-folder "$work/image" >"$user/out.txt" 2>"$user/err.txt" &
    wizard=$!
    has_address() { ip -4 address show dev qxp0 | grep -q '192\.168\.0\.99/24'; }
    i=0
    while [ $i -lt 300 ] && kill -0 $wizard 2>/dev/null; do
        if [ "$case" = allowed ] && has_address; then break; fi
        if [ "$case" != allowed ] && grep -q 'Could not add' "$user/boxes.txt" 2>/dev/null; then
            break
        fi
        sleep 0.05
        i=$((i + 1))
    done
    if has_address; then echo "added"; fi
    kill -TERM $wizard 2>/dev/null
    # Bounded: a wizard that does not end is reported, then killed.
    i=0
    while [ $i -lt 300 ] && kill -0 $wizard 2>/dev/null; do
        sleep 0.05
        i=$((i + 1))
    done
    if kill -0 $wizard 2>/dev/null; then
        echo "hung after SIGTERM"
        kill -KILL $wizard
    fi
    wait $wizard
    if has_address; then echo "left behind"; fi
    [ -f "$user/boxes.txt" ] && sed -n 's/^text: /box: /p' "$user/boxes.txt"
    exit 0
fi

bin=${1:?bin folder}
src=${2:?source folder}
if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: pkexec and polkitd in namespaces need root"
    exit 77
fi
for tool in unshare setpriv dbus-daemon dbus-send /usr/lib/polkit-1/polkitd /usr/bin/pkexec; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed"
        exit 77
    fi
done
work=$(mktemp -d /tmp/qx-pkexec-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -p "$work/image/fw"
{ printf 'hsqs'; head -c 150000 /dev/zero | tr '\0' '\125'; } >"$work/image/fw/qx-firmware.img"
{ printf '\102\372\355\376'; head -c 20000 /dev/zero | tr '\0' '\132'; } >"$work/image/qx-boot.bin"
cat >"$work/image/config.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<config version="QX-1.0.2.0.1-test">
  <lan address="192.168.0.1" mask="255.255.255.0"/>
</config>
EOF

failures=0
# expect CASE WORD... : every word must be in what the case printed.
check() {
    name=$1
    shift
    for word in "$@"; do
        if ! grep -q -- "$word" "$work/$name.result"; then
            echo "FAILED: $name: \"$word\" missing in:"
            cat "$work/$name.result"
            echo "--- stderr of the wizard:"
            cat "$work/$name/err.txt" 2>/dev/null
            failures=$((failures + 1))
        fi
    done
    if grep -q 'left behind' "$work/$name.result"; then
        echo "FAILED: $name: the address stayed after the wizard ended"
        failures=$((failures + 1))
    fi
}

for case in allowed refused no-agent no-polkitd; do
    mkdir -p "$work/$case/run"
    chmod 0700 "$work/$case/run"
    chown -R 65534:65534 "$work/$case"
    timeout 120 unshare --mount --net --fork sh "$0" --inner "$case" "$bin" "$src" "$work" \
        >"$work/$case.result" 2>&1
    echo "== $case"
    cat "$work/$case.result"
done
check allowed added
for case in allowed refused no-agent no-polkitd; do
    if grep -q 'hung after SIGTERM' "$work/$case.result"; then
        echo "FAILED: $case: the wizard did not end after SIGTERM"
        failures=$((failures + 1))
    fi
done
if grep -q 'Could not add' "$work/allowed.result"; then
    echo "FAILED: allowed: the set-up was refused"
    failures=$((failures + 1))
fi
check refused 'permission was refused' 'sudo ip address add 192.168.0.99/24 dev qxp0'
check no-agent 'no authentication agent' 'sudo ip address add 192.168.0.99/24 dev qxp0'
check no-polkitd 'polkit, which grants administrator rights, is not running' \
    'sudo ip address add 192.168.0.99/24 dev qxp0'
for case in refused no-agent no-polkitd; do
    if grep -q '^added' "$work/$case.result"; then
        echo "FAILED: $case: the address was added"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ]
