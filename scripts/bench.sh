#!/usr/bin/env bash
# Runs every benchmark: the compiled ones (build/bench/bench_*) and the scripts bench/*.sh.
# Each prints its own figures.
set -uo pipefail
build=${1:-build}
status=0
shopt -s nullglob
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
for s in bench/*.sh; do
  echo "== $(basename "$s")"
  bash "$s" "$build" || status=1
done
exit $status
