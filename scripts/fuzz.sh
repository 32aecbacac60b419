#!/usr/bin/env bash
# Runs every fuzz target in BUILD for SECONDS each, one after another, starting from its corpus in
# fuzz/corpus/<name>/ (read only: new inputs go to a scratch folder). Stops at the first finding,
# which libFuzzer saves as crash-* / leak-* / timeout-* in the current folder.
set -euo pipefail
build=${1:?build folder}
seconds=${2:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
# Targets that run the door's files make and remove a folder per input: in memory where possible.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $build/fuzz" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  mkdir -p "$scratch/$name"
  echo "== $name: ${seconds}s"
  status=0
  # The whole-door target works in a folder of its own, so a finding is saved by full path.
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$PWD/" \
    "$scratch/$name" "$root/fuzz/corpus/$name" >"$scratch/$name.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$scratch/$name.log" >&2
    echo "fuzz: $name failed (exit $status)" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$scratch/$name.log" || true
done
