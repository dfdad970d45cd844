#!/usr/bin/env bash
# The package builder beside Info-ZIP: the wall time and peak memory (GNU
# time's %e and %M, the kernel's count for the process) of
#     tvsfx build --folder TREE           (the release build)
#     zip -r -9 -q OUT.zip TREE
# on two trees in one run: one of many files (the Python standard library
# installed on this machine, not this project's data) and one of a few
# large files (text and random bytes).  Medians of RUNS runs, each after
# an untimed one.  Not a test.
#     bash tests/bench/build_bench.sh TVSFX STUB [RUNS]
set -euo pipefail
tvsfx=$1 stub=$2 runs=${3:-3}
work=$(mktemp -d /tmp/tvsfx-build-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A copy with its symbolic links resolved: the builder refuses links that
# lead out of the folder it packs.
stdlib=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')
many=$work/$(basename "$stdlib")
cp -rL "$stdlib" "$many" 2>/dev/null || true
few=$work/few
mkdir -p "$few"
python3 - "$few" <<'PY'
import os, random, sys
d = sys.argv[1]
rnd = random.Random(1)
words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
for n in range(2):
    with open(os.path.join(d, 'text%d.txt' % n), 'w') as f:
        size = 0
        while size < 150 << 20:
            line = ' '.join(rnd.choice(words) for _ in range(12)) + '\n'
            f.write(line)
            size += len(line)
with open(os.path.join(d, 'random.bin'), 'wb') as f:
    f.write(os.urandom(100 << 20))
PY

# median of the numbers on standard input
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# measure NAME COMMAND...: "SECONDS KIB" medians over the runs
measure() {
  local times=() mems=() i
  "$@" >/dev/null 2>&1  # untimed
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/out.zip" "$work/out.exe"
    read -r t m < <(/usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
    times+=("$t") mems+=("$m")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $(printf '%s\n' "${mems[@]}" | median)"
}

printf '%-28s %6s %6s | %9s %9s %8s | %9s %9s %8s\n' "tree" "files" "MB" "zip -r -9" "peak KiB" "out MB" \
  "tvsfx" "peak KiB" "out MB"
for tree in "$many" "$few"; do
  files=$(find "$tree" -type f | wc -l)
  mb=$(du -sm --apparent-size "$tree" | cut -f1)
  read -r zt zm < <(cd "$(dirname "$tree")" && measure zip -r -9 -q "$work/out.zip" "$(basename "$tree")")
  zs=$(( $(stat -c %s "$work/out.zip") >> 20 ))
  read -r tt tm < <(measure "$tvsfx" build --stub "$stub" --folder "$tree" -o "$work/out.exe" --command setup.exe)
  ts=$(( $(stat -c %s "$work/out.exe") >> 20 ))
  name="$(basename "$stdlib") standard library"
  [ "$tree" = "$few" ] && name="3 large files (text, random)"
  printf '%-28s %6s %6s | %8ss %9s %8s | %8ss %9s %8s\n' "$name" "$files" "$mb" "$zt" "$zm" "$zs" "$tt" "$tm" "$ts"
done
echo "(seconds are wall time, medians of $runs runs; $(nproc) cores)"
