#!/usr/bin/env bash
# Runs every test: host tests, the Wine scenarios on the i686 product and
# on the x86_64 build, and the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
status=0
ctest --preset host "$@" || status=$?
# A skipped test says why in its output; CTest only names it, so its
# reason is printed here, from CTest's log of this run.
log=build/host/Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 } /^SKIPPED: / { print "skipped " name ": " substr($0, 10) }' "$log"
fi
exit "$status"
