#!/usr/bin/env bash
# The desktop application on the demo world, on this machine only: the fake operator services and
# captive portal on loopback, a simulated Wi-Fi world, fresh XDG folders, and a private session
# bus whose throw-away unlocked keyring holds the demo account (alice). With a display the window
# opens and everything stops when the application quits; without one the window tests run on a
# private Xvfb and the script prints where their screenshots are.
# Usage: scripts/app-demo.sh [BUILD_DIR]   (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
app="$build/Tamsel Skylet.app/bin/tamsel-skylet"
store=$build/tools/app-demo/skylet-demo-credentials
operator=$build/tools/operator/tamsel-operator
screens=$build/tests/app/visit/app_visit_screenshot_test
demo=$root/tools/skylet/demo

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    [ -x "$screens" ] || { echo "app-demo: $screens is missing; build first (make app)" >&2; exit 1; }
    shots=$build/app-screenshots
    mkdir -p "$shots"
    echo "app-demo: no display; running the window tests on a private Xvfb"
    TAMSEL_SCREENSHOT_DIR=$shots "$screens"
    echo "app-demo: screenshots in $shots"
    exit 0
fi

# Everything below runs inside a private session bus that ends with the script.
if [ -z "${SKYLET_APP_DEMO_BUS:-}" ]; then
    exec env SKYLET_APP_DEMO_BUS=1 dbus-run-session -- "$0" "$build"
fi

for program in "$app" "$store" "$operator"; do
    [ -x "$program" ] || { echo "app-demo: $program is missing; build first (make app)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/skylet-app-demo.XXXXXX")
operator_pid="" keyring_pid="" app_pid=""
cleanup() {
    local status=$?
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
    if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; wait "$keyring_pid" 2>/dev/null || true; fi
    if [ -n "$operator_pid" ] && kill -0 "$operator_pid" 2>/dev/null; then
        if [ -n "${OP_IN:-}" ]; then exec {OP_IN}>&-; fi   # closing its input ends it
        for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$operator_pid" 2>/dev/null || break; sleep 0.2; done
        kill "$operator_pid" 2>/dev/null || true
        wait "$operator_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

umask 077
for d in config data cache runtime home; do mkdir -p "$work/$d"; done
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime

echo "--- Starting the fake operator services and captive portal on loopback"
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
    echo "app-demo: the fake servers did not start:" >&2; cat "$work/op.err" >&2; exit 1
fi
control() {  # one control command to the fake operator; prints its answer
    printf '%s\n' "$*" >&"$OP_IN"
    local line answer=""
    while IFS= read -r -t 10 line <&"$OP_OUT"; do
        [ "$line" = "." ] && break
        answer+="$line"$'\n'
    done
    printf '%s' "$answer"
}

echo "--- Filling the demo directory and Wi-Fi world into $work"
stock=$work/stock
mkdir -p "$stock"
fill() { sed -e "s#@OPERATOR@#$operator_url#g" -e "s#@PORTAL@#$portal_url#g" -e "s#@VERSION@#$2#g" "$1"; }
fill "$demo/directory.xml.in" 3 >"$stock/def.xml"
fill "$demo/talconfig.xml.in" 0 >"$stock/talconfig.xml"
cp "$demo/exclusion.txt" "$stock/exclusion.txt"
fill "$demo/directory.xml.in" 4 >"$work/directory-update.xml"
control "directory-document full $work/directory-update.xml" >/dev/null
cp "$demo/world.txt" "$work/world.txt"

echo "--- A throw-away keyring with the demo account"
printf 'app demo keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
keyring_pid=$!
for _ in $(seq 50); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
        break
    fi
    sleep 0.2
done
printf 'alice\nwonder land&1\n' | "$store"

echo "--- Running Tamsel Skylet (quit it from its tray menu, or close its window when there is no tray)"
# The update and page services too are the fake operator: the application looks up no name.
export TAMSEL_WIFI_WORLD=$work/world.txt TAMSEL_ROUTE_PROBE_ADDRESS=127.0.0.1 TAMSEL_SKYLET_STOCK=$stock
export TAMSEL_SKYLET_SERVICE_URL=$operator_url
set +e
"$app" </dev/null &
app_pid=$!
wait "$app_pid"
status=$?
app_pid=""
set -e

echo "--- What the operator's servers saw"
control requests | sed -n 's/^\(GET\|POST\) \([^ ?]*\).*/  \1 \2/p' | sort | uniq -c
exit "$status"
