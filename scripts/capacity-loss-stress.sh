#!/usr/bin/env bash
# Runs UDP capacity tests many times each way through a loopback relay that loses 1 to 2 % of the
# datagrams each way at random, and prints how each direction's runs ended: a healthy lossy path
# must never end a run as unreachable (-5). Minutes long, so the suite leaves it out.
#
#   scripts/capacity-loss-stress.sh [build directory]
#
# Environment (defaults in brackets):
#   TAMSEL_LOSSY_RUNS   runs in each direction [50]
#   STRESS_BUILD        "no" runs the test program as it is built [yes]
#
# It builds the UDP capacity test program (JOBS compile jobs) and runs its disabled stress case in
# a private network namespace, as `make test` runs the suite; it exits non-zero when a run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build}
program="$dir/tests/engine/testlib/engine_testlib_udp_capacity_test_test"
if [ "${STRESS_BUILD:-yes}" != no ]; then
  [ -f "$dir/build.ninja" ] || [ -f "$dir/Makefile" ] || { echo "capacity-loss-stress: $dir is not configured" >&2; exit 2; }
  cmake --build "$dir" -j "${JOBS:-4}" --target engine_testlib_udp_capacity_test_test >/dev/null
fi
[ -x "$program" ] || { echo "capacity-loss-stress: $program is not built" >&2; exit 2; }

export TAMSEL_LOSSY_RUNS=${TAMSEL_LOSSY_RUNS:-50}
filter='UdpCapacityLossy.DISABLED_ManyRunsOverALossyPath'
if unshare --net true 2>/dev/null && command -v ip >/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' run "$program" \
    --gtest_also_run_disabled_tests --gtest_filter="$filter"
fi
echo "capacity-loss-stress: no network namespace can be made here; running on the host's loopback" >&2
exec "$program" --gtest_also_run_disabled_tests --gtest_filter="$filter"
