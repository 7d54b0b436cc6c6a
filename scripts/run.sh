#!/usr/bin/env bash
# Sets up the machine, builds, starts simulated instruments and the workstation.
# Without a display the workstation runs under Xvfb and a screenshot is left in
# run/qmt-desk.png after a few seconds (QMT_RUN_SECONDS, default 20; 0 = until killed).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build
run="$top/run"
rm -rf "$run"; mkdir -p "$run/home"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# One simulated instrument over Modbus TCP on its own loopback address.
build/sim/qmt-sim --tcp 127.0.0.2:502 >"$run/sim.log" 2>&1 &
pids+=($!)
sleep 1

seconds=${QMT_RUN_SECONDS:-20}
if [ -n "${DISPLAY:-}" ]; then
  HOME="$run/home" build/shell/qmt-desk
else
  Xvfb :77 -screen 0 1280x900x24 >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  HOME="$run/home" DISPLAY=:77 build/shell/qmt-desk &
  desk=$!; pids+=($desk)
  sleep 5
  DISPLAY=:77 import -window root "$run/qmt-desk.png" && echo "screenshot: $run/qmt-desk.png"
  if [ "$seconds" = 0 ]; then wait "$desk"; else sleep "$seconds"; fi
fi
