#!/usr/bin/env bash
# A whole hotspot visit with the command-line driver, on this machine only: the fake operator
# services and the fake captive portal listen on loopback, the Wi-Fi is a simulated world, and
# the data folder is fresh. Usage: scripts/demo.sh [BUILD_DIR]   (default: build)
# Everything it starts is stopped when it ends, however it ends. SKYLET_DEMO_KEEP=1 keeps the
# data folder and the trace log for a look afterwards.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
skylet=$build/tools/skylet/skylet
operator=$build/tools/operator/tamsel-operator
demo=$root/tools/skylet/demo
for program in "$skylet" "$operator"; do
    [ -x "$program" ] || { echo "demo: $program is missing; build first (make build)" >&2; exit 1; }
done

# The simulated world has no interface of its own: its address is the loopback one, so the visit
# works the same on a machine without a network.
export TAMSEL_ROUTE_PROBE_ADDRESS=127.0.0.1

work=$(mktemp -d "${TMPDIR:-/tmp}/skylet-demo.XXXXXX")
operator_pid="" skylet_pid=""
cleanup() {
    local status=$?
    if [ -n "$skylet_pid" ]; then
        kill "$skylet_pid" 2>/dev/null || true
        wait "$skylet_pid" 2>/dev/null || true
    fi
    if [ -n "$operator_pid" ] && kill -0 "$operator_pid" 2>/dev/null; then
        if [ -n "${OP_IN:-}" ]; then exec {OP_IN}>&-; fi   # closing its input ends it
        for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$operator_pid" 2>/dev/null || break; sleep 0.2; done
        kill "$operator_pid" 2>/dev/null || true
        wait "$operator_pid" 2>/dev/null || true
    fi
    if [ -n "${SKYLET_DEMO_KEEP:-}" ]; then
        echo "demo: kept $work (data folder, trace log tamsellog.txt, server output)"
    else
        rm -rf "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { printf '\n--- %s\n' "$*"; }

say "Starting the fake operator services and the fake captive portal on loopback"
mkfifo "$work/op.in" "$work/op.out"
"$operator" --portal <"$work/op.in" >"$work/op.out" 2>"$work/op.err" &
operator_pid=$!
exec {OP_IN}>"$work/op.in"
exec {OP_OUT}<"$work/op.out"
operator_url="" portal_url=""
while IFS= read -r -t 10 line <&"$OP_OUT"; do
    case $line in
        url=*) operator_url=${line#url=} ;;
        portal=*) portal_url=${line#portal=}; break ;;
    esac
done
if [ -z "$operator_url" ] || [ -z "$portal_url" ]; then
    echo "demo: the fake servers did not start:" >&2; cat "$work/op.err" >&2; exit 1
fi
echo "operator services: $operator_url"
echo "captive portal:    $portal_url (user alice)"

control() {  # one control command to the fake operator; prints its answer
    printf '%s\n' "$*" >&"$OP_IN"
    local line answer=""
    while IFS= read -r -t 10 line <&"$OP_OUT"; do
        [ "$line" = "." ] && break
        answer+="$line"$'\n'
    done
    printf '%s' "$answer"
}

say "Preparing a fresh data folder with the demo directory and a simulated Wi-Fi world"
stock=$work/stock
mkdir -p "$stock"
fill() { sed -e "s#@OPERATOR@#$operator_url#g" -e "s#@PORTAL@#$portal_url#g" -e "s#@VERSION@#$2#g" "$1"; }
fill "$demo/directory.xml.in" 3 >"$stock/def.xml"
fill "$demo/talconfig.xml.in" 0 >"$stock/talconfig.xml"
cp "$demo/exclusion.txt" "$stock/exclusion.txt"
fill "$demo/directory.xml.in" 4 >"$work/directory-update.xml"
control "directory-document full $work/directory-update.xml" >/dev/null
cp "$demo/world.txt" "$work/world.txt"
sed -n 's/^ap /  access point: /p' "$work/world.txt"
echo "  (\"AirportFree\" is on the free-network exclusion list; \"Home\" is a private network)"

# The demo account, in a file only this user can read: passwords never go on a command line.
umask 077
printf 'alice\nwonder land&1\n' >"$work/credentials"

say "Running the visit: scan, pick the best network, associate, log in, update, log out"
# In the background and waited for, so that an interrupt reaches the cleanup at once.
set +e
"$skylet" --data "$work/data" --stock "$stock" --world "$work/world.txt" \
    --credentials "$work/credentials" --timeout 60 --trace visit </dev/null &
skylet_pid=$!
wait "$skylet_pid"
status=$?
skylet_pid=""
set -e

say "What the operator's servers saw"
control requests | sed -n 's/^\(GET\|POST\) \([^ ?]*\).*/  \1 \2/p' | sort | uniq -c
if [ "$status" -eq 0 ]; then
    say "The visit ended well. Everything started for it is being stopped."
else
    say "The visit ended with exit code $status (see 'skylet --help' for the codes)."
fi
exit "$status"
