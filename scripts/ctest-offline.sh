#!/usr/bin/env bash
# Runs ctest with the given arguments inside a network namespace of its own that holds only a
# loopback interface, so no test can reach past this machine: every test server listens on
# loopback or in a namespace its test makes. Where no namespace can be made (no privilege),
# ctest runs on the host network as it is.
set -euo pipefail
if unshare --net true 2>/dev/null && command -v ip >/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec ctest "$@"' ctest "$@"
fi
echo "ctest-offline: no network namespace can be made here; the tests run on the host network" >&2
exec ctest "$@"
