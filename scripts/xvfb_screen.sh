#!/usr/bin/env bash
# xvfb_screen.sh WxHxD COMMAND [ARGS...]: runs COMMAND on an X server of its own whose one
# screen has the given geometry, e.g. a 1024x768 laptop screen for the layout tests. The
# server picks a free display number itself (-displayfd), so runs in parallel never race
# for one; it ends with the command, whatever way the command ends.
set -uo pipefail
geometry=$1; shift
tmp=$(mktemp -d)
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -noreset 3>"$tmp/display" \
  >"$tmp/log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
trap 'exit 143' TERM INT
if ! read -r -t 30 number <"$tmp/display" || [ -z "$number" ]; then
  echo "xvfb_screen.sh: Xvfb gave no display within 30 s" >&2
  cat "$tmp/log" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
