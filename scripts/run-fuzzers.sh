#!/usr/bin/env bash
# Runs every built libFuzzer target for a few seconds each, as many at once as there are cores:
# no crash, no hang, no leak.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=${2:-10}
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
shopt -s nullglob

# One target: its seed corpus copied to a scratch folder, its output in BUILD_DIR/fuzz/NAME.log.
run_one() {
  local fuzzer=$1 name work rc=0
  name=$(basename "$fuzzer")
  work=$(mktemp -d)
  if [ -d "$top/fuzz/corpus/$name" ]; then
    cp -r "$top/fuzz/corpus/$name/." "$work/"
  fi
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 -artifact_prefix="$build/fuzz/$name-" "$work" >"$build/fuzz/$name.log" 2>&1 || rc=1
  rm -rf "$work"
  return $rc
}

fuzzers=()
for fuzzer in "$build"/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
done

status=0
pids=()
names=()
for fuzzer in "${fuzzers[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  echo "fuzz: $(basename "$fuzzer") for ${seconds}s"
  run_one "$fuzzer" &
  pids+=($!)
  names+=("$(basename "$fuzzer")")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]} FAILED, see $build/fuzz/${names[$i]}.log"
    tail -n 40 "$build/fuzz/${names[$i]}.log"
    status=1
  fi
done
echo "fuzz: ${#fuzzers[@]} target(s) run"
exit $status
