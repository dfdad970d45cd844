#!/usr/bin/env bash
# Prints the time of the real stub's whole AUTO installation of a large
# package under Wine, for the i686 product and the x86_64 build, next to a
# Wine floor, Info-ZIP unzip and 7-Zip on the same archive (medians), and
# the same for a package of many small files.  Not a test.
#     bash scripts/bench.sh [--baseline STUB.exe] [--runs N] [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
exec build/host/tests/bench/extract_bench "$@"
