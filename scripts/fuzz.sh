#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one.
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_RUNS     or a number of executions per target instead
#   FUZZ_JOBS     parallel worker processes per target (fork mode; default 1)
# Each target's corpus lives in tests/fuzz/corpus/<target>/ (regression cases are kept there);
# new inputs go to build-fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
cmake -S . -B $build -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_FUZZ=ON >/dev/null
targets=(reply_reader version_probe name_matcher discovery_answer record_stream)
[ -n "${FUZZ_TARGETS:-}" ] && read -r -a targets <<<"$FUZZ_TARGETS"
cmake --build $build -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
limit=(-max_total_time="${FUZZ_SECONDS:-60}")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
parallel=()
[ "${FUZZ_JOBS:-1}" -gt 1 ] && parallel=(-fork="$FUZZ_JOBS" -ignore_crashes=0)
for t in "${targets[@]}"; do
  mkdir -p "tests/fuzz/corpus/$t" "$build/corpus/$t"
  # The reply reader takes one receive per byte, as the boot loader's replies are read: short
  # inputs keep it fast and still cover every line rule.
  extra=()
  [ "$t" = reply_reader ] && extra=(-max_len=600)
  echo "== fuzz_$t"
  "$build/fuzz/fuzz_$t" "${limit[@]}" "${parallel[@]}" "${extra[@]}" -print_final_stats=1 \
    -artifact_prefix="$build/corpus/$t-" "$build/corpus/$t" "tests/fuzz/corpus/$t" 2>&1 |
    grep -E 'stat::number_of_executed_units|cov:|ERROR|SUMMARY|Done' | tail -4
done
