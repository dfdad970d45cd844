#!/usr/bin/env bash
# Builds everything and runs each fuzz target for a while:
#
#     bash scripts/fuzz.sh [--merge] [SECONDS]
#
# Every program build/fuzz/fuzz_NAME runs for SECONDS (60 unless given) on
# its work folder build/fuzz/work/fuzz_NAME, which starts as a copy of the
# committed corpus tests/fuzz/corpus/NAME and keeps what earlier runs found.
# Crash, leak, timeout and out-of-memory inputs go to
# build/fuzz/artifacts/fuzz_NAME/, the log to build/fuzz/logs/fuzz_NAME.log.
# With --merge, the inputs that add coverage are merged back into the
# committed corpus (libFuzzer's -merge=1).  At the end a line per target
# gives executions, coverage and findings; the exit status is 1 when any
# target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
merge=0
for arg in "$@"; do
  case $arg in
    --merge) merge=1 ;;
    '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [--merge] [SECONDS]" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done

bash scripts/build.sh

fuzzdir=build/fuzz
targets=()
for program in "$fuzzdir"/fuzz_*; do
  [ -f "$program" ] && [ -x "$program" ] && targets+=("$(basename "$program")")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz_* programs in $fuzzdir" >&2
  exit 1
fi

summary=()
found=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  corpus=tests/fuzz/corpus/$name
  work=$fuzzdir/work/$target
  artifacts=$fuzzdir/artifacts/$target
  log=$fuzzdir/logs/$target.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  if [ -d "$corpus" ]; then
    cp -n "$corpus"/* "$work"/ 2>/dev/null || true
  else
    echo "fuzz.sh: $target has no committed corpus ($corpus); it starts from nothing" >&2
  fi
  before=$(find "$artifacts" -type f | sort)

  echo "== $target: ${seconds}s (log: $log)"
  status=0
  "$fuzzdir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" >"$log" 2>&1 || status=$?

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  fresh=$(comm -13 <(echo "$before") <(find "$artifacts" -type f | sort) | sed '/^$/d')
  new=$(sed '/^$/d' <<<"$fresh" | wc -l)
  if [ "$status" -ne 0 ] || [ "$new" -gt 0 ]; then
    found=1
    echo "   finding (exit status $status):"
    sed 's/^/     input: /' <<<"$fresh"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz_[a-z_]+: )' "$log" | head -5 | sed 's/^/     /' || true
  fi
  summary+=("$(printf '%-16s execs %-10s (%s/s)  cov %-6s ft %-6s findings %s' \
    "$target" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$new")")

  if [ "$merge" -eq 1 ]; then
    mkdir -p "$corpus"
    "$fuzzdir/$target" -merge=1 -timeout=10 "$corpus" "$work" >>"$log" 2>&1
    echo "   merged into $corpus: $(find "$corpus" -type f | wc -l) inputs, $(du -sh "$corpus" | cut -f1)"
  fi
done

echo
printf '%s\n' "${summary[@]}"
exit "$found"
