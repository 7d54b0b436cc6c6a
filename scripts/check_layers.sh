#!/usr/bin/env bash
# Layers point down only: device/ <- database/ <- shell/, setup/; reports/ and generator/
# use the lower two. Prints every include that reaches a layer above its folder's and
# fails when there is one.
set -euo pipefail
top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$top"
status=0
check() {  # check FOLDER FORBIDDEN-FOLDER...
  local folder=$1; shift
  local pattern
  pattern=$(printf '|%s' "$@")
  pattern="#include[[:space:]]*[\"<](${pattern:1})/"
  if grep -rnE "$pattern" "$folder" --include='*.h' --include='*.cpp'; then
    status=1
  fi
}
check device database shell setup reports generator
check database shell setup reports generator
check reports shell setup generator
check generator shell setup
exit $status
