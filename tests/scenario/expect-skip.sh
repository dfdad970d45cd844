#!/bin/sh
# expect-skip.sh PROGRAM: runs a scenario test program that must end at
# once with the skip status (77) and say why, as an i686 scenario test does
# where no 32-bit code runs.
out=$("$1" 2>&1)
status=$?
# Quoted, so that the script that prints skip reasons after CTest's summary
# does not take this passing test for a skipped one.
printf '%s\n' "$out" | sed 's/^/program said: /'
[ "$status" -eq 77 ] || { echo "expect-skip: exit status $status, not the skip status 77"; exit 1; }
printf '%s\n' "$out" | grep -qx "SKIPPED: the i686 build's scenarios cannot run here: TVSE_ASSUME_NO_32BIT is set (a test)" ||
  { echo "expect-skip: no reason given"; exit 1; }
