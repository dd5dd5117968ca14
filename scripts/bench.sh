#!/bin/sh
# bench.sh [build-dir] [--no-callgrind]: runs every benchmark pair of docs/performance.md
# and prints, per pair, the ratio of CPU times (ours / the peer, medians of repeated
# runs) and the ratio of instructions per iteration counted by callgrind (stable on a
# loaded machine). The two sides of a pair run in one process, except the writes, each
# of which runs in a process of its own; every callgrind count runs in a process of its
# own. Peak memory per item comes from formmodel_bench_memory (one process per
# measurement). Build with -DCMAKE_BUILD_TYPE=RelWithDebInfo (or Release) first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
callgrind=yes
[ "${2:-}" = "--no-callgrind" ] && callgrind=no
command -v valgrind >/dev/null 2>&1 || callgrind=no
reps=${TB_BENCH_REPETITIONS:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# cpu <program> <filter> <json>: the benchmarks of the filter, repeated, as JSON.
cpu() {
  "$build/$1" --benchmark_filter="$2" --benchmark_repetitions="$reps" --benchmark_format=json \
    --benchmark_out_format=json --benchmark_out="$3" >/dev/null 2>&1 || true
}

# median <json> <name>: the median CPU time of a benchmark (its only run when not repeated).
median() {
  python3 - "$1" "$2" <<'PY'
import json, sys
try:
    runs = json.load(open(sys.argv[1]))["benchmarks"]
except Exception:
    print("nan"); sys.exit()
name = sys.argv[2]
def base(r):
    n = r.get("run_name", r["name"])
    return n.split("/iterations:")[0].split("/repeats:")[0].split("/manual_time")[0]
med = [r["cpu_time"] for r in runs if base(r) == name and r.get("aggregate_name") == "median"]
one = [r["cpu_time"] for r in runs if base(r) == name and r.get("run_type") == "iteration"]
v = med[0] if med else (one[0] if one else None)
print("nan" if v is None else v)
PY
}

# instructions <program> <filter> <function>: callgrind's instructions per call of the
# function that does one iteration of the benchmark. A short benchmark runs thousands of
# iterations in 0.2 s of valgrind's time, so its first call's costs spread out; a long one
# (a read of a form) runs once, or as often as its program fixes.
instructions() {
  [ "$callgrind" = yes ] || { echo nan; return; }
  f="$out/cg.$(echo "$2$3" | tr -c 'A-Za-z0-9' _)"
  TB_BENCH_CALLS=1 valgrind --tool=callgrind --callgrind-out-file="$f.out" --collect-atstart=no \
    --toggle-collect="*$3(*" "$build/$1" --benchmark_filter="$2" --benchmark_min_time=0.2 \
    >/dev/null 2>"$f.err" || true
  python3 "$here/callgrind_per_call.py" "$f.out" "$f.err" "$3"
}

# What follows a benchmark's name and arguments in its full name: "/iterations:5",
# "/repeats:3", "/manual_time" (arguments are numbers, these start with a letter).
suffix='(/[a-z].*)?$'

ratio() { python3 -c "import sys,math; a,b=float(sys.argv[1]),float(sys.argv[2]); print('n/a' if math.isnan(a) or math.isnan(b) or b==0 else f'{a/b:.2f}')" "$1" "$2"; }

# pair <label> <program> <ours> <our function> <peer> <peer function> [separate]
pair() {
  label=$1 prog=$2 a=$3 fa=$4 b=$5 fb=$6 separate=${7:-}
  if [ -n "$separate" ]; then
    cpu "$prog" "^$a$suffix" "$out/a.json"; cpu "$prog" "^$b$suffix" "$out/b.json"
    ta=$(median "$out/a.json" "$a"); tb=$(median "$out/b.json" "$b")
  else
    cpu "$prog" "^($a|$b)$suffix" "$out/ab.json"
    ta=$(median "$out/ab.json" "$a"); tb=$(median "$out/ab.json" "$b")
  fi
  ia=$(instructions "$prog" "^$a$suffix" "$fa"); ib=$(instructions "$prog" "^$b$suffix" "$fb")
  printf '%-58s CPU %6s   instructions %6s   (%s / %s instructions per iteration)\n' \
    "$label" "$(ratio "$ta" "$tb")" "$(ratio "$ia" "$ib")" "$ia" "$ib"
}

pair "ObjectModelManager_ReadDOMForm 100x100 / DOMLSParser" formmodel/bench/formmodel_bench_read \
  BM_ObjectModelManager_ReadDOMForm/2 om_read_once BM_BareDOMLSParser bare_parse_once
pair "form-node read + every value / parse + walk" formnodes/bench/nodecompat_bench_forms \
  BM_Read_FormNodes node_read_once BM_Read_BareXerces bare_read_once
pair "ZFLWriteFormPool / DOMLSSerializer (read form)" formnodes/bench/nodecompat_bench_write \
  BM_Write_FormNodes/0 node_write_once BM_Write_BareXerces bare_write_once separate
pair "read with 10,000 computes / computes off" compute/bench/compute_bench_compute \
  BM_Read/0 read_once BM_Read/2 read_once
pair "printf narrow bounded / snprintf" capilib/bench/capilib_bench_printf \
  BM_NarrowBounded narrow_bounded_once BM_Libc libc_bounded_once
pair "printf new string / asprintf" capilib/bench/capilib_bench_printf \
  BM_NarrowNewString narrow_new_once BM_LibcNewString libc_new_once
pair "printf wide bounded / snprintf" capilib/bench/capilib_bench_printf \
  BM_WideBounded wide_bounded_once BM_Libc libc_bounded_once
echo
echo "Peak memory per item (object-model read / bare Xerces-C DOM):"
"$build/formmodel/bench/formmodel_bench_memory" 2>/dev/null
