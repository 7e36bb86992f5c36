#!/usr/bin/env bash
# Runs every built libFuzzer target for a few seconds each: no crash, no hang, no leak.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=${2:-10}
top=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
status=0
ran=0
for fuzzer in "$build"/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  work=$(mktemp -d)
  if [ -d "$top/fuzz/corpus/$name" ]; then
    cp -r "$top/fuzz/corpus/$name/." "$work/"
  fi
  echo "fuzz: $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=0 -artifact_prefix="$build/fuzz/$name-" "$work" >"$build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED, see $build/fuzz/$name.log"
    tail -n 40 "$build/fuzz/$name.log"
    status=1
  fi
  ran=$((ran + 1))
  rm -rf "$work"
done
echo "fuzz: $ran target(s) run"
exit $status
