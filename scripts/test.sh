#!/usr/bin/env bash
# Sets up the machine and runs every test: a normal build, then the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the thread tests under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
export LOCPATH=$(bash scripts/locale.sh "$top/build-locale")
jobs=$(nproc)

# One X server for the whole run. -noreset: by default the server resets whenever its last
# client leaves, and a reset drops the clients that are connecting at that moment; with
# many short test processes that happens now and then and the dropped one cannot start.
run_suite() {  # run_suite DIR [ctest args...]
  local dir=$1; shift
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j"$jobs" --timeout 600 "$@")
}

bash scripts/build.sh build
run_suite build

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/build.sh build-asan -DQMT_SANITIZE=address,undefined -DQMT_BUILD_BENCH=OFF
run_suite build-asan

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
bash scripts/build.sh build-tsan -DQMT_SANITIZE=thread -DQMT_BUILD_BENCH=OFF
run_suite build-tsan -L thread
