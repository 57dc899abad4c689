# shellcheck shell=sh disable=SC2034  # sets variables for the script that sources it
# The shell tests' one way to start the simulator, sourced: start_sim SIM READY LOG ARGS...
# runs SIM ARGS... --ready-file READY in the background (stderr into LOG), waits until READY
# names its ports and sets sim_pid, control and discovery. A simulator that ends first, or is
# not ready within 10 s (a hung start: the limit measures nothing), ends the script with its log.
start_sim() {
    sim_bin=$1 sim_ready=$2 sim_log=$3
    shift 3
    # A file of an earlier start would name ports nobody listens on.
    rm -f "$sim_ready"
    "$sim_bin" "$@" --ready-file "$sim_ready" 2>"$sim_log" &
    sim_pid=$!
    sim_wait=0
    while ! grep -q '^discovery ' "$sim_ready" 2>/dev/null; do
        if ! kill -0 "$sim_pid" 2>/dev/null; then
            echo "the simulator ended before it was ready:" >&2
            cat "$sim_log" >&2
            exit 1
        fi
        if [ $sim_wait -ge 200 ]; then
            echo "the simulator was not ready within 10 s:" >&2
            cat "$sim_log" >&2
            kill "$sim_pid" 2>/dev/null || true
            exit 1
        fi
        sleep 0.05
        sim_wait=$((sim_wait + 1))
    done
    control=$(awk '$1 == "control" { print $2 }' "$sim_ready")
    discovery=$(awk '$1 == "discovery" { print $2 }' "$sim_ready")
}
