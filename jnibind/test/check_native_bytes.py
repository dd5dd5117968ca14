"""Checks the argument bytes of the natives against the Java classes: for each row of the
table (Java method, bytes, native id), the native of that id is the method's export, and its
descriptor (javap -s) gives 8 (environment and proxy) + 4 per argument of 32 bits or less
(and per reference) + 8 per long or double. The older package's twin (the id one higher),
where there is one, has the same bytes. Prints "N passed, N failed"."""
import argparse
import re
import subprocess
import sys

results = {"passed": 0, "failed": 0}


def check(ok, what):
    results["passed" if ok else "failed"] += 1
    if not ok:
        print("FAILED", what)


def argument_bytes(descriptor):
    """8 + the bytes of the arguments of a method descriptor such as (Ljava/lang/String;[BJ)V."""
    args = re.match(r"\((.*)\)", descriptor).group(1)
    total, i = 8, 0
    while i < len(args):
        c = args[i]
        if c == "[":
            while args[i] == "[":
                i += 1
            if args[i] == "L":
                i = args.index(";", i)
            total += 4
        elif c == "L":
            i = args.index(";", i)
            total += 4
        else:
            total += 8 if c in "JD" else 4
        i += 1
    return total


def class_of(export):
    """com.Tamberly.xfdl.FormNodePNativeGenProxy and the method of a JNI export name."""
    body = export[len("Java_"):]
    cls, method = body.rsplit("_", 1)
    return cls.replace("_", "."), method


def main():
    ap = argparse.ArgumentParser()
    for k in ("table", "bytes", "classes", "javap"):
        ap.add_argument("--" + k, required=True)
    a = ap.parse_args()
    with open(a.table, encoding="utf-8") as f:
        natives = {int(r[0]): r[1] for r in (line.rstrip("\n").split("\t") for line in f)}
    rows = []
    with open(a.bytes, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            method, nbytes, nid = line.rstrip("\n").split("\t")
            rows.append((method, int(nbytes), int(nid)))
    check(len(rows) >= 150, f"rows with argument bytes: {len(rows)}")

    wanted = {}
    for method, nbytes, nid in rows:
        export = natives.get(nid)
        check(export is not None and class_of(export)[1] == method,
              f"{method}: the native of id {nid} is {export}")
        if export is None:
            continue
        wanted[(nid, export)] = nbytes
        twin = natives.get(nid + 1)
        if twin and twin.startswith("Java_com_vexo_") and class_of(twin)[1].lower() == method.lower():
            wanted[(nid + 1, twin)] = nbytes

    classes = sorted({class_of(e)[0] for _, e in wanted})
    out = subprocess.run([a.javap, "-s", "-p", "-cp", a.classes] + classes, check=True, capture_output=True,
                         text=True).stdout
    descriptors = {}
    cls = None
    lines = out.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"(?:public |final |abstract )*class ([\w.]+)", line)
        if m:
            cls = m.group(1)
            continue
        m = re.search(r"\bnative\b.* (\w+)\(", line)
        if m and i + 1 < len(lines) and "descriptor:" in lines[i + 1]:
            descriptors[(cls, m.group(1))] = lines[i + 1].split("descriptor:")[1].strip()
    for (nid, export), nbytes in sorted(wanted.items()):
        key = class_of(export)
        d = descriptors.get(key)
        check(d is not None, f"{export}: javap shows the native")
        if d is not None:
            check(argument_bytes(d) == nbytes, f"{export} {d}: {argument_bytes(d)} bytes, the table says {nbytes}")
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 0 if results["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
