#!/usr/bin/env bash
# Runs the test suites under stress, to find tests that pass only when the machine is quiet: every
# test repeats until it fails (at most REPEAT times), with more ctest jobs than the cores it may
# use, while busy processes load the machine's other cores.
#
#   scripts/stress-tests.sh [plain|asan|tsan|all] [extra ctest arguments]
#
# Environment (defaults in brackets):
#   REPEAT        repetitions of each test [20]
#   STRESS_CPUS   the cores the tests may run on, as taskset takes them [0-3]
#   STRESS_JOBS   ctest jobs [16]
#   LOAD_CPUS     cores kept busy meanwhile, empty for none (a machine busy already) [the cores
#                 above STRESS_CPUS]
#   STRESS_BUILD  "no" runs the build trees as they are, for example with only the test programs a
#                 -R filter selects built (a program not built shows as a failing *_NOT_BUILT test) [yes]
#
# Examples: scripts/stress-tests.sh tsan; REPEAT=5 scripts/stress-tests.sh plain -R 'Bridge'.
# It builds what it needs with make (build, build-asan, build-tsan; JOBS compile jobs), runs the
# tests in the same private network namespace as `make test`, prints each failing test's output,
# and exits non-zero when any test failed. Nothing is left running when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

which_builds=${1:-all}
[ $# -gt 0 ] && shift
case "$which_builds" in
  plain) builds=(plain) ;;
  asan) builds=(asan) ;;
  tsan) builds=(tsan) ;;
  all) builds=(plain asan tsan) ;;
  *) echo "usage: $0 [plain|asan|tsan|all] [extra ctest arguments]" >&2; exit 2 ;;
esac

REPEAT=${REPEAT:-20}
STRESS_BUILD=${STRESS_BUILD:-yes}
STRESS_CPUS=${STRESS_CPUS:-0-3}
STRESS_JOBS=${STRESS_JOBS:-16}
cores=$(nproc --all)
if [ -z "${LOAD_CPUS+set}" ]; then
  LOAD_CPUS=""
  first_free=$(( ${STRESS_CPUS##*[-,]} + 1 ))
  if [ "$first_free" -lt "$cores" ]; then
    LOAD_CPUS="$first_free-$(( cores - 1 ))"
  fi
fi

load_pids=()
stop_load() {
  if [ ${#load_pids[@]} -gt 0 ]; then
    kill "${load_pids[@]}" 2>/dev/null || true
    wait "${load_pids[@]}" 2>/dev/null || true
  fi
  load_pids=()
}
trap stop_load EXIT

# One busy process per load core: checksumming zeros keeps a core and its caches busy the way a
# compiler does, without touching the disk.
start_load() {
  [ -n "$LOAD_CPUS" ] || return 0
  local n
  n=$(taskset -c "$LOAD_CPUS" nproc)
  for _ in $(seq "$n"); do
    taskset -c "$LOAD_CPUS" sha256sum /dev/zero >/dev/null 2>&1 &
    load_pids+=("$!")
  done
}

# The build tree of that name (also the make target that builds it).
build_tree() {
  if [ "$STRESS_BUILD" = no ]; then
    [ -f "$1/CTestTestfile.cmake" ] || { echo "stress: $1 is not configured (make $1)" >&2; exit 2; }
  else
    make "$1" >/dev/null
  fi
}

failed=()
for b in "${builds[@]}"; do
  case "$b" in
    plain) build_tree build; dir=build; env_vars=(); labels=() ;;
    asan)
      build_tree build-asan; dir=build-asan
      env_vars=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1)
      labels=() ;;
    tsan)
      build_tree build-tsan; dir=build-tsan
      env_vars=("TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
      labels=(-L threads) ;;
  esac
  echo "== $b: $REPEAT repetitions, $STRESS_JOBS jobs on cores $STRESS_CPUS, load on ${LOAD_CPUS:-none}"
  start_load
  status=0
  (cd "$dir" && env "${env_vars[@]}" taskset -c "$STRESS_CPUS" ../scripts/ctest-offline.sh \
      --output-on-failure --timeout 600 -j "$STRESS_JOBS" --repeat "until-fail:$REPEAT" \
      "${labels[@]}" "$@") || status=$?
  stop_load
  [ "$status" -eq 0 ] || failed+=("$b")
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "stress: failures in: ${failed[*]}" >&2
  exit 1
fi
echo "stress: every test passed $REPEAT repetitions in: ${builds[*]}"
