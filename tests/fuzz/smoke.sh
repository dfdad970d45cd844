#!/usr/bin/env bash
# A short, fixed run of one fuzz target for the test suite:
#     smoke.sh PROGRAM CORPUS WORK [RUNS]
# Replays every input of the committed CORPUS once, then fuzzes for RUNS
# runs (3000 unless given) from that corpus with a fixed seed.  New inputs
# and crash artifacts go to WORK, never to CORPUS.  Fails when PROGRAM or
# CORPUS is missing, or on any finding.
set -u
program=$1 corpus=$2 work=$3 runs=${4:-3000}

if [ ! -x "$program" ]; then
  echo "smoke.sh: no fuzz target program $program (the host build makes it)" >&2
  exit 1
fi
if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
  echo "smoke.sh: no seed corpus in $corpus" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work/new" "$work/artifacts"
common=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/")

# Replay: each committed input on its own, so that a failure names it.
mapfile -d '' seeds < <(find "$corpus" -type f -print0 | sort -z)
if ! "$program" "${common[@]}" -runs=1 "${seeds[@]}"; then
  echo "smoke.sh: replaying the corpus of $(basename "$program") failed" >&2
  exit 1
fi

# Fuzz: a fixed number of runs from the corpus (new inputs go to $work/new).
if ! "$program" "${common[@]}" -seed=1 -runs="$runs" -max_total_time=120 -print_final_stats=1 \
    "$work/new" "$corpus"; then
  echo "smoke.sh: fuzzing $(basename "$program") found a fault; the input is in $work/artifacts" >&2
  exit 1
fi
