#!/usr/bin/env python3
"""Checks the library's JNI natives against javac: compiles the stub classes that declare
the native methods with `javac -h`, and requires that every native javac declares is
declared in the library's header with the same result and parameter types, and that
the library exports it. Arguments: javac, stub source folder, the library's header, the
library."""
import pathlib
import re
import subprocess
import sys
import tempfile

JAVAC_DECL = re.compile(r"JNIEXPORT\s+(\w+)\s+JNICALL\s+(Java_\w+)\s*\(([^)]*)\)")
OUR_DECL = re.compile(r"TB_API\s+([\w\s\*]+?)\s*\b(Java_\w+)\(([^)]*)\);")


def types_of(params, named):
    """The parameter types, spaces normalised; a named declaration's names dropped."""
    out = []
    for p in params.split(","):
        words = p.replace("*", " * ").split()
        if named:
            words = words[:-1]
        if words:
            out.append(" ".join(words))
    return out


def main() -> int:
    javac, stubs, header, lib = sys.argv[1:5]
    sources = sorted(str(p) for p in pathlib.Path(stubs).rglob("*.java"))
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([javac, "--release", "17", "-h", f"{tmp}/h", "-d", f"{tmp}/c", *sources], check=True)
        javac_decls = {}
        for h in pathlib.Path(tmp, "h").glob("*.h"):
            for ret, name, params in JAVAC_DECL.findall(h.read_text()):
                javac_decls[name] = (ret, types_of(params, False))
    ours = {name: (" ".join(ret.split()), types_of(params, True))
            for ret, name, params in OUR_DECL.findall(pathlib.Path(header).read_text())}
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
    exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
    problems = []
    for name, decl in sorted(javac_decls.items()):
        if name not in ours:
            problems.append(f"not declared: {name}")
        elif ours[name] != decl:
            problems.append(f"{name}: javac {decl}, the library {ours[name]}")
        if name not in exported:
            problems.append(f"not exported: {name}")
    for name in sorted(set(ours) - set(javac_decls)):
        problems.append(f"no such native method: {name}")
    for p in problems:
        print(p)
    print(f"{len(javac_decls)} natives checked")
    return 1 if problems or not javac_decls else 0


if __name__ == "__main__":
    sys.exit(main())
