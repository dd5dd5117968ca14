#!/bin/bash
# fuzz-explore.sh [build-dir] [seconds] [name...]: random exploration between changes.
# Builds the fuzz targets as fuzz.sh does and runs each named target (default: all) for
# `seconds` (default 600) with a random seed, keeping new inputs in
# <build-dir>/corpus/<name> and findings in <build-dir>/artifacts/<name>-*. A finding is
# mended with a test of its own and its input added to fuzz/corpus/<name>, where CI's
# reproducible run replays it.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$here/build-fuzz"}
seconds=${2:-600}
[ $# -gt 2 ] && shift 2 || set --
. "$here/scripts/fuzz-common.sh"
fuzz_build "$dir"
dir=$(cd "$dir" && pwd)
names=${*:-$(fuzz_targets)}
mkdir -p "$dir/artifacts" "$dir/logs"
status=0
for name in $names; do
  mkdir -p "$dir/corpus/$name"
  if fuzz_env "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -max_len="$(fuzz_max_len "$name")" $(fuzz_dict "$name") -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
      "$dir/corpus/$name" "$here/fuzz/corpus/$name" >"$dir/logs/$name.log" 2>&1; then
    echo "== fuzz_$name: no finding"
  else
    echo "== fuzz_$name: FINDING (log: $dir/logs/$name.log)"; status=1
  fi
done
exit $status
