#!/usr/bin/env python3
"""The census of the Java natives' location names in 200110-240213: every native of the
natives' table (natives.tsv) in that range, by family and kind, against the message
table's count of 2,697 native ids and the natives each family's own table lists.

    jni_census.py --table natives.tsv --root idl --profiles idl/profiles.toml <definitions>...

Each native of the range falls into exactly one row: the family its interface belongs to
(the families' tables list their interfaces; the interfaces no family table lists are a
row of their own), current package or older-package twin. The families whose tables give
a count must match it; methods that have no native because the system keeps them within C
(procedure addresses, module handles) are listed with the ids their natives would take.
Exit status 0 when every native is in one row and every stated family count matches."""
import argparse
import collections
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "gen"))
from tbgen import emit_jni, resolve  # noqa: E402

LOW, HIGH = 200110, 240213
# The message table's count of native location ids in the range.
TABLE_COUNT = 2697

# Interfaces that a family takes from another definition folder than its own.
FORMS_FROM_VQS = {"Compute", "ComputeEngine", "ComputeManager", "ComputeNotifier", "ComputeParameter",
                  "ComputeSystem", "Reference", "XFDLReference"}
OBJECT_SYSTEM_FROM_OM = {"EventObject", "ActionEvent", "ActionListener", "ContainerEvent", "ContainerListener",
                         "PropertyChangeEvent", "PropertyChangeListener", "SpellChecker"}
DOM_FROM_VQS = {"DOMImplementationRegistry"}
WEB_SERVICES_FROM_DOM = {"QName", "SAXInputSource"}
# Interfaces with natives that no family's table lists: the Java bridge, marshalling, the
# start-up object, images, the signature pad and the data model's bindings.
UNLISTED = {"ImageFormat", "ImageObject", "JavaCore", "JavaInvocationEngine", "JavaInvocationEngineFactory",
            "MarshalParameter", "MarshalRequest", "MarshalType", "Marshaller", "RootObjectHolder", "VOD", "VQS_API",
            "VQXJavaLoader", "TabletHardware", "PacketCallback", "TabletCaptureData", "Binding"}

# The count of current-package natives in the range that each family's table lists (the
# forms' table lists two more, the binary literals, whose natives take ids below the range).
FAMILY_COUNTS = {"forms": 333, "DOM": 428, "object model and security": 272, "web services": 324}


def family(it):
    folder = it.file.split("/")[0]
    if it.name in UNLISTED:
        return "no family table"
    if it.name in FORMS_FROM_VQS or folder == "xfdl":
        return "forms"
    if it.name in OBJECT_SYSTEM_FROM_OM:
        return "object system and utilities"
    if it.name in DOM_FROM_VQS:
        return "DOM"
    if it.name in WEB_SERVICES_FROM_DOM or folder == "wsdl":
        return "web services"
    return {"vqs": "object system and utilities", "dom": "DOM", "om": "object model and security",
            "security": "object model and security"}[folder]


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--profiles", required=True)
    ap.add_argument("definitions", nargs="+")
    a = ap.parse_args(argv)
    table = {}
    with open(a.table, encoding="utf-8") as f:
        for line in f:
            nid, export = line.split("\t")[:2]
            if LOW <= int(nid) <= HIGH:
                table[int(nid)] = export
    profiles = resolve.load_profiles(a.profiles)
    its, _ = resolve.load_definitions(sorted(set(a.definitions)), profiles, a.root, [], with_bases=True)
    js = emit_jni.JavaSet(its, {})
    rows = collections.Counter()
    members = collections.defaultdict(set)
    seen = {}
    kept_in_c = []
    for it in sorted(its, key=lambda i: i.name):
        fam = family(it)
        for pkg in (emit_jni.NEW, emit_jni.OLD):
            if pkg == emit_jni.OLD and not emit_jni.has_old(it):
                continue
            for n in emit_jni.natives_of(js, it, pkg, emit_jni.HAND_NATIVES):
                if LOW <= n.id <= HIGH:
                    rows[(fam, pkg)] += 1
                    members[fam].add(it.name)
                    seen[n.id] = n.export
            if pkg == emit_jni.NEW:
                for m in it.methods:
                    if emit_jni.is_refused(m) and not dict(m.jni).get("plain") and LOW <= m.impl_id + 100000 <= HIGH:
                        ids = [m.impl_id + 100000] + ([m.impl_id + 100001] if emit_jni.has_old(it) else [])
                        kept_in_c.append((fam, ids, f"{it.name}.{m.name}"))
    ok = True
    if seen != table:
        print("FAILED the definitions' natives differ from the table: "
              f"{sorted(set(seen) ^ set(table))[:10]}")
        ok = False
    total = sum(rows.values())
    print(f"JNI location names in {LOW}-{HIGH}: {total} (the message table counts {TABLE_COUNT})")
    print(f"{'family':32} {'current':>8} {'twins':>6} {'listed':>7}  interfaces")
    for fam in sorted({f for f, _ in rows}):
        new, old = rows[(fam, emit_jni.NEW)], rows[(fam, emit_jni.OLD)]
        want = FAMILY_COUNTS.get(fam)
        print(f"{fam:32} {new:8} {old:6} {want if want is not None else '-':>7}  {len(members[fam])}")
        if want is not None and new != want:
            print(f"FAILED {fam}: {new} current-package natives, its table lists {want}")
            ok = False
    print("no native, kept within C: " + "; ".join(f"{'/'.join(map(str, ids))} {name}" for _, ids, name in kept_in_c))
    unlisted = sum(rows[("no family table", p)] for p in (emit_jni.NEW, emit_jni.OLD))
    print(f"natives of interfaces no family table lists: {unlisted} "
          f"({', '.join(sorted(members['no family table']))})")
    listed_kept = sum(len(ids) for fam, ids, _ in kept_in_c if fam != "no family table")
    listed = total - unlisted + listed_kept
    print(f"the families' tables: {total} - {unlisted} (no family table) + {listed_kept} (kept within C) = "
          f"{listed}; the message table counts {TABLE_COUNT - listed} more")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
