#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (only what is missing).
set -euo pipefail
pkgs=(build-essential cmake pkg-config libwxgtk3.2-dev libmodbus-dev libwxsqlite3-3.2-dev
      libsqlite3-dev sqlite3 libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth socat
      mbpoll locales x11-apps imagemagick tftp-hpa)
pkgs+=(libexpat1-dev)   # the settings file's XML reader
pkgs+=(libx11-dev)      # the whole-program tests find its windows
pkgs+=(libxtst-dev)     # the wheel tests turn a real mouse wheel (XTest)
pkgs+=(openbox)         # the dialog tests under a window manager (scripts/xvfb_screen.sh --wm)
pkgs+=(wx3.2-i18n)      # the toolkit's own texts (error boxes, progress windows) in the user's language
pkgs+=(libgtk-3-dev)    # GTK beneath the toolkit (shell/gtkwindows, the window tests)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
