#!/usr/bin/env bash
# One short, fixed fuzzing run for the test suite: the committed corpus is read, never written;
# new inputs go to a scratch folder that is emptied first, and a reproducer, if any, is kept there.
#   short_run.sh FUZZER CORPUS SCRATCH RUNS [libFuzzer flags...]
set -euo pipefail
fuzzer=$1 corpus=$2 scratch=$3 runs=$4
shift 4
# What the emulator library keeps until exit is its own (scripts/lsan.supp); the board's leaks still fail.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/.." && pwd)/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
rm -rf "$scratch"
mkdir -p "$scratch/new" "$scratch/found"
exec "$fuzzer" -runs="$runs" -seed=1 -print_final_stats=1 -artifact_prefix="$scratch/found/" "$@" \
  "$scratch/new" "$corpus"
