#!/usr/bin/env bash
# Sets up the machine, builds, starts two simulated instruments (one over Modbus TCP, one
# over Modbus RTU on a pty pair) and the workstation with a settings file that lists them.
# Without a display the workstation runs under Xvfb: the value windows of both instruments
# are opened from the device tree as a user would (keyboard), a screenshot is left in
# run/qmt-desk.png, then the second instrument's live chart is opened and shot into
# run/qmt-desk-chart.png. QMT_RUN_SECONDS (default 20; 0 = until killed) is how long the
# workstation runs after the screenshots.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
# The demo types into the device tree with xdotool.
if ! dpkg-query -W -f='${Status}' xdotool 2>/dev/null | grep -q "install ok installed"; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq xdotool
fi
bash scripts/build.sh build
run="$top/run"
rm -rf "$run"; mkdir -p "$run/home"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Instrument 1: Modbus TCP on its own loopback address, firmware 2.2.0, serial 10501; it
# also hands out its journal memory over UDP (port 4000) to the workstation at 127.0.0.1.
# Instrument 2: Modbus RTU (115200 baud, even parity, slave 1) on a pty pair whose
# workstation end is run/ttyQMT, firmware 1.12.6, serial 20702.
build/sim/qmt-sim --tcp 127.0.0.2:502 --fw 2.2.0 --serial 10501 --journal 127.0.0.1 \
                  --rtu-pair "$run/ttyQMT:115200:E:1" --fw 1.12.6 --serial 20702 \
                  >"$run/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$run/ttyQMT" ] && break; sleep 0.1; done

# The workstation keeps its settings in ~/.qmt-desk (its user-data folder) and its
# acquisition databases in the documents folder (the home folder here).
home="$run/home"
mkdir -p "$home/.qmt-desk"
cat >"$home/.qmt-desk/qmt_desk_ini.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<qmt-desk-settings>
  <m_collector_interval Value="1000"/>
  <m_store_interval Value="2000"/>
  <m_force_interval Value="60000"/>
  <Data>
    <Data_Item>
      <m_Rejim Value="Подстанция 1 (TCP)"/>
      <m_Connection Value="1"/>
      <m_IPAddress Value="127.0.0.2"/>
      <m_ID Value="1"/>
    </Data_Item>
    <Data_Item>
      <m_Rejim Value="Ввод 2 (RTU)"/>
      <m_Connection Value="2"/>
      <m_PortName Value="$run/ttyQMT"/>
      <m_Speed Value="11"/>
      <m_Parity Value="2"/>
      <m_ID Value="1"/>
      <Plots>
        <PlotItems group="2" number="0"/>
        <PlotItems group="2" number="1"/>
        <PlotItems group="2" number="2"/>
      </Plots>
    </Data_Item>
  </Data>
</qmt-desk-settings>
EOF

# The serial firmware update runs the loader "fwflash"; the simulated one is built in
# build/sim.
export PATH="$top/build/sim:$PATH"

# The workstation is made for Russian users: where the environment names no language of its
# own (C or POSIX), the demo runs under ru_RU.UTF-8 (made in a private folder), so that
# dates, numbers and the toolkit's own texts show as such a user sees them.
case "${LC_ALL:-${LANG:-C}}" in
  C|C.*|POSIX)
    LOCPATH=$(bash scripts/locale.sh "$top/build-locale"); export LOCPATH
    export LANG=ru_RU.UTF-8; unset LC_ALL ;;
esac

seconds=${QMT_RUN_SECONDS:-20}
if [ -n "${DISPLAY:-}" ]; then
  HOME="$home" build/qmt-desk
  exit 0
fi

display=77
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
sleep 1
HOME="$home" build/qmt-desk >"$run/qmt-desk.log" 2>&1 &
desk=$!; pids+=($desk)

win=""
for _ in $(seq 50); do
  win=$(xdotool search --onlyvisible --pid "$desk" --name '^qmt-desk$' 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.2
done
keys() { local k; for k in "$@"; do xdotool key "$k"; sleep 0.3; done; }
if [ -n "$win" ]; then
  sleep 2
  # Into the device tree (lower half of the 250-pixel left panel); "plus" expands a node
  # without moving. First instrument: root, expand, its node, expand, "Показатели", Enter.
  # Second: the last visible node is its instrument node.
  geometry=$(xdotool getwindowgeometry --shell "$win")
  height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
  tree_y=$((height * 3 / 4))
  xdotool mousemove --window "$win" 120 "$tree_y" click 1; sleep 0.5
  keys Home plus Down Down Down plus Down Down Down Return
  sleep 1.5
  xdotool mousemove --window "$win" 120 "$tree_y" click 1; sleep 0.5
  keys End plus Down Down Down Return
fi
sleep 6
import -window root "$run/qmt-desk.png" && echo "screenshot: $run/qmt-desk.png"
if [ -n "$win" ]; then
  # The second instrument's "Графики" (three nodes above its last one, "Отчеты"): its
  # chart plots the active power of L1..L3 (its "Plots" above) acquired from now on.
  xdotool mousemove --window "$win" 120 "$tree_y" click 1; sleep 0.5
  keys End Up Up Up Return
  sleep 6
  import -window root "$run/qmt-desk-chart.png" && echo "screenshot: $run/qmt-desk-chart.png"
fi
if [ "$seconds" = 0 ]; then wait "$desk"; else sleep "$seconds"; fi
