#!/usr/bin/env bash
# xvfb_screen.sh [--wm] WxHxD COMMAND [ARGS...]: runs COMMAND on an X server of its own whose
# one screen has the given geometry, e.g. a 1024x768 laptop screen for the layout tests;
# with --wm, under a window manager (openbox, which scripts/setup.sh installs) that frames
# the windows. The server picks a free display number itself (-displayfd), so runs in
# parallel never race for one; it ends with the command, whatever way the command ends.
set -uo pipefail
wm=
if [ "${1:-}" = --wm ]; then wm=1; shift; fi
geometry=$1; shift
tmp=$(mktemp -d)
mkfifo "$tmp/display" "$tmp/wm"
Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -noreset 3>"$tmp/display" \
  >"$tmp/log" 2>&1 &
server=$!
manager=
trap '[ -n "$manager" ] && kill "$manager" 2>/dev/null; kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"' EXIT
trap 'exit 143' TERM INT
if ! read -r -t 30 number <"$tmp/display" || [ -z "$number" ]; then
  echo "xvfb_screen.sh: Xvfb gave no display within 30 s" >&2
  cat "$tmp/log" >&2
  exit 1
fi
export DISPLAY=":$number"
if [ -n "$wm" ]; then
  if ! command -v openbox >/dev/null; then
    echo "xvfb_screen.sh: openbox is not installed (scripts/setup.sh installs it)" >&2
    exit 1
  fi
  # Openbox runs its start-up command once it manages the screen.
  openbox --sm-disable --startup "sh -c 'echo up >$tmp/wm'" \
    >"$tmp/wm.log" 2>&1 &
  manager=$!
  if ! read -r -t 30 up <"$tmp/wm" || [ "$up" != up ]; then
    echo "xvfb_screen.sh: openbox did not start within 30 s" >&2
    cat "$tmp/wm.log" >&2
    exit 1
  fi
fi
"$@"
