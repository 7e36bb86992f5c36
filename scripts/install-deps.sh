#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev openssl libjsmn-dev libcpp-httplib-dev libxml2-dev
  libsdbus-c++-dev libsystemd-dev dbus python3-dbusmock
  # The agent web server's tests drive it with curl and raw python3 sockets.
  curl python3
  # The VPN-client bridge loads libpython3.X.so at run time (its tests use the system's).
  libpython3-dev
  iproute2 procps
  # The network lab's loss rules and the ping and route benchmarks' reference programs.
  iptables iputils-ping traceroute mtr-tiny
  # The VoIP benchmark's reference for a link's jitter.
  iperf3
  # The seed load benchmark's reference reader (xmllint).
  libxml2-utils
  # The DNS and FTP tests' real servers in the lab, and the DNS benchmark's reference program.
  dnsmasq-base python3-pyftpdlib bind9-dnsutils
  libarchive-dev systemd polkitd pkexec
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libsecret-1-dev gnome-keyring dbus-daemon
  # Qt's Gui package looks for the keyboard library in every folder that loads it, and says
  # "Could NOT find XKB" each time it is missing.
  libxkbcommon-dev
  xvfb xauth fonts-dejavu-core
  locales
  qt6-base-dev xvfb xauth trayer fonts-dejavu-core
  # A light window manager that draws frames: the main window's place is tested under it. The
  # tests look through xcb for the moment it holds the screen.
  jwm libxcb1-dev
  # The operator's web screen (a browser engine).
  qt6-webengine-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Tests that format numbers check that a German numeric locale (decimal comma) changes nothing.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8"
fi
