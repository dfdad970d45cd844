#!/usr/bin/env bash
# Prints, first, the package builder's time and peak memory beside
# Info-ZIP's zip -r -9 on a tree of many files and one of a few large
# ones (tests/bench/build_bench.sh); then the time of the real stub's whole
# AUTO installation of a large package under Wine, for the i686 product and
# the x86_64 build, next to a Wine floor, Info-ZIP unzip and 7-Zip on the
# same archive (medians), and the same for a package of many small files.
# Not a test.
#     bash scripts/bench.sh [--baseline STUB.exe] [--runs N] [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
runs=3
args=("$@")
for ((k = 0; k < ${#args[@]}; k++)); do
  [ "${args[k]}" = --runs ] && runs=${args[k + 1]:-3}
done
echo "== building packages: tvsfx build --folder beside zip -r -9"
bash tests/bench/build_bench.sh build/release/tools/tvsfx/tvsfx build/win-i686/stub/tvsestub.exe "$runs"
echo
echo "== installing packages under Wine"
exec build/host/tests/bench/extract_bench "$@"
