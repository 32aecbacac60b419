#!/usr/bin/env bash
# Runs the session generator for SECONDS on every one of JOBS processors (each process from seeds
# of its own, taken from the clock), prints the sessions per second, then runs every fuzz target
# in FUZZ_BUILD for SECONDS each. A failing session prints the one-line command that replays it.
set -euo pipefail
build=${1:?build folder}
fuzz_build=${2:?fuzz build folder}
seconds=${3:-60}
jobs=${4:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

echo "== sessions: ${seconds}s on $jobs processes"
base=$(( $(date +%s) << 24 ))
pids=()
for j in $(seq 1 "$jobs"); do
  TINSELQZ_CONSOLE=none "$build/tinselqz-sessions" --seconds "$seconds" \
    --start $(( base + (j << 56) )) >"$logs/$j.log" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
cat "$logs"/*.log | grep -v ' sessions (seeds ' || true
awk '/ sessions \(seeds / { n += $1; rate += $(NF-5); bad += $(NF-1) }
     END { printf "sessions: %d in all, %.0f sessions per second (%.0f per process), %d failed\n",
                  n, rate, rate / NR, bad }' "$logs"/*.log
if [ "$failed" -ne 0 ]; then
  echo "soak: sessions failed (replay commands above)" >&2
  exit 1
fi

"$root/scripts/fuzz.sh" "$fuzz_build" "$seconds"
