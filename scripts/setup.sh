#!/usr/bin/env bash
# Installs the Debian packages that are missing: `setup.sh build` those the two programs need,
# `setup.sh test` (the default) those too and everything the tests use.
set -euo pipefail

# What building the door and the bank tool needs (make play): the compiler, the terminal, the
# telnet and WebSocket codecs, SHA-1 and base64 for the WebSocket handshake.
build_packages=(build-essential cmake ninja-build pkg-config libncurses-dev libtelnet-dev
                libwslay-dev nettle-dev)

# What the rest of the build (the manual pages, the web page and its font) and the tests, the
# sanitizer build and the fuzzers need.
test_packages=(scdoc fonts-dejavu-core
               libgtest-dev libgmock-dev tmux clang libclang-rt-14-dev
               # the end-to-end tests' callers and their terminal: a telnet client, a pty pair with
               # a serial terminal on it, socket activation as a BBS host would do it, a terminal
               # emulator
               telnet socat picocom systemd libvterm-dev
               # the manual pages checked as man reads them; the sample service's system calls
               man-db strace
               # the guide's launch lines under a real inetd and a real SSH server and client
               openbsd-inetd openssh-server openssh-client
               # a caller in a real browser
               chromium)

# The page's terminal comes from the npm registry (the full build runs npm ci): node and npm, unless
# a node with its own npm is installed already.
command -v npm >/dev/null 2>&1 || test_packages+=(nodejs npm)

packages=("${build_packages[@]}")
[ "${1:-test}" = build ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
