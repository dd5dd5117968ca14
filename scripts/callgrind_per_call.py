#!/usr/bin/env python3
"""callgrind_per_call.py <callgrind.out> <stderr of the run> <function>: the instructions
(Ir) of one call of <function>, from a run with --collect-atstart=no
--toggle-collect=<function pattern> and TB_BENCH_CALLS=1: the instructions collected
(those inside the function) divided by the calls the program printed ("calls <name> <n>")."""
import sys


def per_call(out_path, stderr_path, function):
    total = None
    with open(out_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
    calls = 0
    with open(stderr_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "calls" and parts[1] == function:
                calls += int(parts[2])
    if not total or not calls:
        return None
    return total / calls


if __name__ == "__main__":
    r = per_call(sys.argv[1], sys.argv[2], sys.argv[3])
    print("nan" if r is None else f"{r:.0f}")
