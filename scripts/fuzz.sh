#!/bin/bash
# fuzz.sh [build-dir]: builds the libFuzzer targets of fuzz/ in the clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer (TB_SANITIZE with TB_FUZZ, the build that
# scripts/asan.sh runs the suite in) and gives each target a reproducible run: it
# replays the target's whole seed corpus (fuzz/corpus/<name>), then explores with a fixed
# seed for a fixed number of inputs (fuzz/runs; TB_FUZZ_SEED, default 1), with address
# space randomisation off and without rereading its corpus folder while it runs, so one
# commit always gets the same verdict. Fails when a target
# crashes, leaks (known leaks of libraries: .ci/lsan.supp), runs out of memory or spends
# more than 30 s on one input. Findings go to <build-dir>/artifacts/<name>-*; nothing the
# run finds is added to the seed corpora (scripts/fuzz-explore.sh explores at random and
# keeps what it finds).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$here/build-fuzz"}
seed=${TB_FUZZ_SEED:-1}
. "$here/scripts/fuzz-common.sh"
fuzz_build "$dir"
dir=$(cd "$dir" && pwd)

runs_of() {
  local n
  n=$(awk -v t="$1" '$1 == t { print $2 }' "$here/fuzz/runs")
  echo "${n:-2000}"
}

# One target: the corpus replay and the seeded exploration, in a scratch corpus that is
# emptied first (new inputs never feed a later run).
run_one() {
  local name=$1 scratch="$dir/scratch/$1" seeds
  rm -rf "$scratch"; mkdir -p "$scratch"
  seeds=$(ls "$here/fuzz/corpus/$name" | wc -l)
  fuzz_env setarch "$(uname -m)" -R "$dir/fuzz/fuzz_$name" -seed="$seed" -reload=0 -runs=$(( seeds + $(runs_of "$name") )) \
    -timeout=30 -rss_limit_mb=2048 -max_len="$(fuzz_max_len "$name")" $(fuzz_dict "$name") -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$name-" "$scratch" "$here/fuzz/corpus/$name" >"$dir/logs/$name.log" 2>&1
}

mkdir -p "$dir/artifacts" "$dir/logs"
# At most one target per core: the per-input time limit is wall time.
jobs=$(nproc)
failed=""
names=$(fuzz_targets)
declare -A pid_of
for name in $names; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" &
  pid_of[$name]=$!
done
for name in $names; do
  if wait "${pid_of[$name]}"; then
    echo "== fuzz_$name: $(grep -m1 'stat::number_of_executed_units' "$dir/logs/$name.log" | sed 's/.*: *//') runs, no finding"
  else
    echo "== fuzz_$name: FAILED (log: $dir/logs/$name.log)"
    tail -n 60 "$dir/logs/$name.log"
    failed="$failed fuzz_$name"
  fi
done
if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed"
  exit 1
fi
