#!/usr/bin/env bash
# Makes the decimal-comma locale ru_RU.UTF-8 in a private folder (no system change);
# prints the folder to use as LOCPATH.
set -euo pipefail
dir=${1:-/tmp/qmt-locale}
if [ ! -d "$dir/ru_RU.UTF-8" ]; then
  mkdir -p "$dir"
  localedef -i ru_RU -f UTF-8 "$dir/ru_RU.UTF-8" >/dev/null 2>&1 || true
fi
echo "$dir"
