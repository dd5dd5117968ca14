#!/bin/sh
# bench.sh [build-dir] [--no-callgrind]: runs every benchmark pair of docs/performance.md
# and prints, per pair, the CPU-time medians of both sides and their ratio (ours / the
# peer) under three allocator settings, and the ratio of instructions per iteration.
#
# CPU time: both sides of a pair run in one process (except the writes: each write side
# in a process of its own, see formnodes/bench/bench_write.cpp; the user's read and write,
# the signed form's read and the page flips: each
# repetition of each side in a process of its own, the sides in turn, see
# viewer/bench/bench_page.cpp), their repetitions
# interleaved (--benchmark_enable_random_interleaving), so that both see the same
# allocator settings and the same load; the median of TB_BENCH_REPETITIONS (default 5)
# repetitions. Three allocator settings, each for the whole process, both sides alike:
#   default   glibc malloc as it comes;
#   glibc+    GLIBC_TUNABLES raising the mmap threshold to 32 MiB (and the trim threshold
#             with it), so that the large blocks of a parse are not mapped and unmapped
#             again on every read;
#   mimalloc  libmimalloc preloaded (LD_PRELOAD), when the library is installed.
# Instructions: the processor's count (perf_event_open, the "instructions" counter of the
# benchmark) when the machine gives one; otherwise callgrind's count inside the function
# that does one iteration (one process per count; --no-callgrind leaves it out). Both are
# printed when both exist. Memory per item: formmodel_bench_memory (one process per
# measurement) under the default allocator and mimalloc.
#
# TB_BENCH_LARGE=1 adds the real form's 100,000-item size (a read takes tens of seconds).
# TB_BENCH_QUICK=1 runs only the real-form pairs; TB_BENCH_ONLY=<extended regex> only the
# pairs (and "memory") whose label matches. Build with -DCMAKE_BUILD_TYPE=RelWithDebInfo
# (or Release) first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-tests}
callgrind=yes
[ "${2:-}" = "--no-callgrind" ] && callgrind=no
command -v valgrind >/dev/null 2>&1 || callgrind=no
reps=${TB_BENCH_REPETITIONS:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

tuned="glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456"
mimalloc=""
for lib in /usr/lib/x86_64-linux-gnu/libmimalloc.so.2 /usr/lib/x86_64-linux-gnu/libmimalloc.so \
           /usr/local/lib/libmimalloc.so; do
  [ -e "$lib" ] && { mimalloc=$lib; break; }
done
variants="default glibc+"
[ -n "$mimalloc" ] && variants="$variants mimalloc"

# run <variant> <command...>: the command under the allocator setting.
run() {
  v=$1; shift
  case $v in
    default) env -u GLIBC_TUNABLES "$@" ;;
    glibc+) GLIBC_TUNABLES=$tuned "$@" ;;
    mimalloc) env -u GLIBC_TUNABLES LD_PRELOAD="$mimalloc" "$@" ;;
  esac
}

# cpu <variant> <program> <filter> <json>: the benchmarks of the filter, repeated and
# interleaved, as JSON.
cpu() {
  run "$1" "$build/$2" --benchmark_filter="$3" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_format=json \
    --benchmark_out_format=json --benchmark_out="$4" >/dev/null 2>&1 || true
}

# alternate <variant> <program> <filter a> <filter b> <json>: the two benchmarks in
# processes of their own, one repetition a process, a and b in turn (b first every other
# round), so that both see the same load and neither runs after the other in one process;
# every run goes into one JSON, whose median stat takes.
alternate() {
  i=0
  while [ "$i" -lt "$reps" ]; do
    for f in $([ $((i % 2)) -eq 0 ] && echo "$3 $4" || echo "$4 $3"); do
      run "$1" "$build/$2" --benchmark_filter="$f" --benchmark_format=json \
        --benchmark_out_format=json --benchmark_out="$out/alt.$i.$(echo "$f" | tr -c 'A-Za-z0-9' _).json" \
        >/dev/null 2>&1 || true
    done
    i=$((i + 1))
  done
  python3 - "$5" "$out"/alt.*.json <<'PY'
import json, sys
runs = []
for path in sys.argv[2:]:
    try:
        runs += json.load(open(path))["benchmarks"]
    except Exception:
        pass
json.dump({"benchmarks": runs}, open(sys.argv[1], "w"))
PY
  rm -f "$out"/alt.*.json
}

# stat <json> <name> <field>: the median of a benchmark's CPU time (ms) or of its
# "instructions" counter (its only run when not repeated); nan when absent.
stat() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
try:
    runs = json.load(open(sys.argv[1]))["benchmarks"]
except Exception:
    print("nan"); sys.exit()
name, field = sys.argv[2], sys.argv[3]
def base(r):
    n = r.get("run_name", r["name"])
    return n.split("/iterations:")[0].split("/repeats:")[0].split("/manual_time")[0]
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
def value(r):
    if field == "cpu":
        return r["cpu_time"] * scale.get(r.get("time_unit", "ns"), 1.0)
    return r.get(field)
sel = [r for r in runs if base(r) == name]
med = [value(r) for r in sel if r.get("aggregate_name") == "median"]
one = [value(r) for r in sel if r.get("run_type") == "iteration"]
v = med[0] if med else (one[0] if len(one) == 1 else None)
if v is None and one:
    vals = sorted(x for x in one if x is not None)
    v = vals[len(vals) // 2] if vals else None
print("nan" if v is None else f"{v:.6g}")
PY
}

# instructions <program> <filter> <function>: callgrind's instructions per call of the
# function that does one iteration of the benchmark (nan without callgrind).
instructions() {
  [ "$callgrind" = yes ] || { echo nan; return; }
  f="$out/cg.$(echo "$2$3" | tr -c 'A-Za-z0-9' _)"
  TB_BENCH_CALLS=1 valgrind --tool=callgrind --callgrind-out-file="$f.out" --collect-atstart=no \
    --toggle-collect="*$3(*" "$build/$1" --benchmark_filter="$2" --benchmark_min_time=0.2 \
    >/dev/null 2>"$f.err" || true
  python3 "$here/callgrind_per_call.py" "$f.out" "$f.err" "$3"
}

suffix='(/[a-z].*)?$'

ratio() { python3 -c "import sys,math; a,b=float(sys.argv[1]),float(sys.argv[2]); print('n/a' if math.isnan(a) or math.isnan(b) or b==0 else f'{a/b:.2f}')" "$1" "$2"; }
short() { python3 -c "import sys,math; a=float(sys.argv[1]); print('-' if math.isnan(a) else (f'{a/1e6:.1f}M' if a>=1e6 else f'{a:.0f}'))" "$1"; }
ms() { python3 -c "import sys,math; a=float(sys.argv[1]); print('-' if math.isnan(a) else (f'{a:.1f}' if a>=1 else f'{a*1000:.2f}us'))" "$1"; }

printf '%-46s' "pair (ours / peer)"
for v in $variants; do printf ' | %-24s' "CPU ms, $v"; done
printf ' | %s\n' "instructions per iteration"

# pair <label> <program> <ours> <our function> <peer> <peer function> [separate|alternate]
pair() {
  label=$1 prog=$2 a=$3 fa=$4 b=$5 fb=$6 separate=${7:-}
  chosen "$label" || return 0
  [ -x "$build/$prog" ] || { printf '%-46s | not built (%s)\n' "$label" "$prog"; return; }
  printf '%-46s' "$label"
  pa=nan pb=nan
  for v in $variants; do
    if [ "$separate" = alternate ]; then
      alternate "$v" "$prog" "^$a$suffix" "^$b$suffix" "$out/ab.json"
      ja=$out/ab.json jb=$out/ab.json
    elif [ -n "$separate" ]; then
      cpu "$v" "$prog" "^$a$suffix" "$out/a.json"; cpu "$v" "$prog" "^$b$suffix" "$out/b.json"
      ja=$out/a.json jb=$out/b.json
    else
      cpu "$v" "$prog" "^($a|$b)$suffix" "$out/ab.json"
      ja=$out/ab.json jb=$out/ab.json
    fi
    ta=$(stat "$ja" "$a" cpu); tb=$(stat "$jb" "$b" cpu)
    if [ "$v" = default ]; then pa=$(stat "$ja" "$a" instructions); pb=$(stat "$jb" "$b" instructions); fi
    printf ' | %-24s' "$(ms "$ta")/$(ms "$tb") = $(ratio "$ta" "$tb")"
  done
  ia=$(instructions "$prog" "^$a$suffix" "$fa"); ib=$(instructions "$prog" "^$b$suffix" "$fb")
  text=""
  [ "$pa" != nan ] && text="perf $(short "$pa")/$(short "$pb") = $(ratio "$pa" "$pb")"
  [ "$ia" != nan ] && text="$text${text:+; }callgrind $(short "$ia")/$(short "$ib") = $(ratio "$ia" "$ib")"
  printf ' | %s\n' "${text:-not counted}"
}

# chosen <label>: whether TB_BENCH_ONLY (when set) matches the label.
chosen() { [ -z "${TB_BENCH_ONLY:-}" ] || printf '%s\n' "$1" | grep -Eq -- "$TB_BENCH_ONLY"; }

# single <label> <program> <benchmark> <function>: a benchmark without a peer.
single() {
  label=$1 prog=$2 a=$3 fa=$4
  chosen "$label" || return 0
  [ -x "$build/$prog" ] || { printf '%-46s | not built (%s)\n' "$label" "$prog"; return; }
  printf '%-46s' "$label"
  for v in $variants; do
    cpu "$v" "$prog" "^$a$suffix" "$out/a.json"
    printf ' | %-24s' "$(ms "$(stat "$out/a.json" "$a" cpu)")"
  done
  ia=$(instructions "$prog" "^$a$suffix" "$fa")
  printf ' | %s\n' "$([ "$ia" != nan ] && echo "callgrind $(short "$ia")" || echo "not counted")"
}

real=formnodes/bench/nodecompat_bench_real
sizes="1000 10000"
[ -n "${TB_BENCH_LARGE:-}" ] && sizes="$sizes 100000"
for n in $sizes; do
  pair "real $n: read / parse" $real BM_Real_Read/$n real_read_once BM_Real_BareParse/$n real_bare_parse_once
  pair "real $n: form nodes + values / parse + walk" $real BM_Real_NodeWalk/$n real_node_walk_once \
    BM_Real_BareWalk/$n real_bare_walk_once
  pair "real $n: write after a read / DOMLSSerializer" $real BM_Real_WriteAfterRead/$n real_node_write_once \
    BM_Real_BareWrite/$n real_bare_write_once
  pair "real $n: write after an edit / DOMLSSerializer" $real BM_Real_WriteAfterEdit/$n real_node_write_once \
    BM_Real_BareWrite/$n real_bare_write_once
  pair "real $n: computes on / off" $real BM_Real_ReadComputes/$n real_read_computes_once \
    BM_Real_Read/$n real_read_once
done
# The user's path: one read and one write of a file, each side one repetition in a process
# of its own: the first write alone, then the read and the write together.
for c in 0 1; do
  pair "user 20000 (computes $c): read / parse" $real BM_User_Read/20000/$c \
    user_read_once BM_User_BareParse/20000 user_bare_parse_once alternate
  pair "user 20000 (computes $c): read + walk / parse + walk" $real BM_User_ReadWalk/20000/$c \
    user_read_walk_once BM_User_BareReadWalk/20000 user_bare_read_walk_once alternate
  pair "user 20000 (computes $c): write after an edit / serializer" $real BM_User_WriteAfterEdit/20000/$c \
    user_write_after_edit_once BM_User_BareSerialize/20000 user_bare_serialize_once alternate
  pair "user 20000 (computes $c): first write / serializer" $real BM_User_FirstWrite/20000/$c \
    user_first_write_once BM_User_BareSerialize/20000 user_bare_serialize_once alternate
  pair "user 20000 (computes $c): read + write / parse + serialize" $real BM_User_ReadWrite/20000/$c \
    user_read_write_once BM_User_BareReadWrite/20000 user_bare_read_write_once alternate
done
pair "10,000 fields: with formats / without" $real BM_Real_Fields/1 real_fields_once \
  BM_Real_Fields/0 real_plain_fields_once
pair "10,000 fields with formats: read / parse + walk" $real BM_Real_Fields/1 real_fields_once \
  BM_Real_FieldsBareWalk/1 real_fields_bare_walk_once
if [ -z "${TB_BENCH_QUICK:-}" ]; then
  pair "real 10000: viewer open + paint / ZFLReadForm" viewer/program/viewer_bench_page \
    BM_Open_RealFirstPaint open_paint_once BM_Open_RealReadForm open_read_once
  pair "page flip click: 80 pages / 2 (<= 100 ms, <= 1.2)" viewer/program/viewer_bench_page \
    BM_PageFlip_Click_80Pages page_flip_click_once BM_PageFlip_Click_2Pages page_flip_click_once alternate
  # The program's window on the benchmark's own Xvfb, clicked and scrolled through the X
  # server (xdotool): flips between pages shown before and to new pages, wheel steps over
  # long labels, a 10 MB label shown.
  pair "window flip: 80 pages / 2 (<= 100 ms, <= 1.2)" viewer/program/viewer_bench_flips \
    BM_WindowFlip_Again_80Pages window_flip_once BM_WindowFlip_Again_2Pages window_flip_once alternate
  pair "window flip: new pages of 80 / 2 (<= 1.2)" viewer/program/viewer_bench_flips \
    BM_WindowFlip_New_80Pages window_flip_once BM_WindowFlip_Again_2Pages window_flip_once alternate
  pair "window wheel step: 1 MB label / 1 KB (<= 2)" viewer/program/viewer_bench_flips \
    BM_WindowWheel_Label_1MB window_wheel_once BM_WindowWheel_Label_1KB window_wheel_once alternate
  single "window: a 10 MB label shown (<= 3 s)" viewer/program/viewer_bench_flips \
    BM_WindowShow_Label_10MB window_show_once
  pair "10,000-field page: shown / read (<= 2 s)" viewer/program/viewer_bench_page \
    BM_LargePage_Show_10kFields large_page_show_once BM_LargePage_Read_10kFields open_read_once
  pair "1 MiB label: wrap / QTextLayout" viewer/program/viewer_bench_text \
    BM_Wrap_Splitter wrap_once BM_Wrap_QtLayout qt_layout_once
  pair "1 MiB label: repaint's wrap / first wrap" viewer/program/viewer_bench_text \
    BM_Wrap_Cached wrap_cached_once BM_Wrap_Splitter wrap_once
  pair "fields 100x100: read / DOMLSParser" formmodel/bench/formmodel_bench_read \
    BM_ObjectModelManager_ReadDOMForm/2 om_read_once BM_BareDOMLSParser bare_parse_once
  pair "fields 10,000: form nodes + values / walk" formnodes/bench/nodecompat_bench_forms \
    BM_Read_FormNodes node_read_once BM_Read_BareXerces bare_read_once
  pair "fields 10,000: write / DOMLSSerializer" formnodes/bench/nodecompat_bench_write \
    BM_Write_FormNodes/0 node_write_once BM_Write_BareXerces bare_write_once separate
  pair "10,000 computes: on / off" compute/bench/compute_bench_compute \
    BM_Read/0 read_once BM_Read/2 read_once
  for n in 20 80; do
    pair "$n signatures: verify all / signed writes" formnodes/bench/nodecompat_bench_signatures \
      BM_Sig_VerifyAll/$n sig_verify_all_once BM_Sig_SignedWrites/$n sig_signed_writes_once
    # What a user who opens the signed form meets: its file read (every signature verified)
    # against the same form unsigned, each side one read in a process of its own.
    pair "$n signatures, the user's store: signed form read / the same form unsigned" \
      formnodes/bench/nodecompat_bench_signatures \
      BM_Store_OpenSigned/$n store_open_signed_once BM_Store_OpenUnsigned/$n store_open_unsigned_once alternate
    pair "$n signatures, the user's store: tampered read / read" formnodes/bench/nodecompat_bench_signatures \
      BM_Store_ReadTampered/$n store_read_tampered_once BM_Store_Read/$n store_read_once
  done
  pair "printf narrow bounded / snprintf" capilib/bench/capilib_bench_printf \
    BM_NarrowBounded narrow_bounded_once BM_Libc libc_bounded_once
  pair "printf new string / asprintf" capilib/bench/capilib_bench_printf \
    BM_NarrowNewString narrow_new_once BM_LibcNewString libc_new_once
  pair "printf wide bounded / snprintf" capilib/bench/capilib_bench_printf \
    BM_WideBounded wide_bounded_once BM_Libc libc_bounded_once
fi

# Forms whose computes copy pages, against the same nodes read without computes (CPU time
# and peak memory of each read, each in a process of its own).
copies=$build/compute/bench/compute_bench_copies
if chosen copies && [ -x "$copies" ] && [ -z "${TB_BENCH_QUICK:-}" ]; then
  echo
  run default "$copies" 2>/dev/null || echo "compute_bench_copies failed"
fi

mem=$build/formmodel/bench/formmodel_bench_memory
chosen memory || exit 0
for v in default ${mimalloc:+mimalloc}; do
  echo
  echo "Peak memory per item, $v allocator (object-model read / bare Xerces-C DOM):"
  [ -z "${TB_BENCH_QUICK:-}" ] && run "$v" "$mem" 2>/dev/null
  run "$v" "$mem" real 2>/dev/null
done
