"""The DOM natives' golden ids: the native's id and export in the binding's table of natives,
and the C function id that the definitions give the same method."""
import argparse
import json
import subprocess
import sys
from pathlib import Path

# (native id, export, C function id)
GOLDEN = [
    (215413, "Java_com_Tamberly_dom_AttrNativeGenProxy_getSpecified", 115414),
    (215127, "Java_com_Tamberly_dom_DocumentNativeGenProxy_getComputeSystem", 115128),
    (219901, "Java_com_Tamberly_dom_ElementNativeGenProxy_getXFDLType", 119902),
    (219922, "Java_com_Tamberly_dom_ElementNativeGenProxy_getElementsByNSInfo", 119923),
    (214599, "Java_com_Tamberly_dom_NodeNativeGenProxy_checkNamespaceURI", 130301),
    (230303, "Java_com_Tamberly_dom_NodeNativeGenProxy_checkSignatureStatus", 130304),
    (230306, "Java_com_Tamberly_dom_NodeNativeGenProxy_isControlled", 130307),
    (222810, "Java_com_Tamberly_dom_ls_DOMWriterNativeGenProxy_getConfig", 122811),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--root", required=True)
    a = ap.parse_args()
    natives = {}
    for line in Path(a.table).read_text().splitlines():
        nid, export = line.split("\t")[:2]
        natives[int(nid)] = export
    root = Path(a.root)
    dump = subprocess.run([sys.executable, "-B", str(root / "tools/gen/tbgen.py"), "--profiles",
                           str(root / "idl/profiles.toml"), "--root", str(root / "idl"), "--dump-model",
                           *sorted(str(p) for p in (root / "idl/dom").glob("*.toml"))],
                          check=True, capture_output=True, text=True).stdout
    c_id = {m["impl_id"] + 100000: m["id"] for it in json.loads(dump) for m in it["methods"]}
    bad = 0
    for nid, export, cid in GOLDEN:
        got = (natives.get(nid), c_id.get(nid))
        if got != (export, cid):
            bad += 1
            print(f"FAILED {nid}: expected {export} over C id {cid}, found {got[0]} over C id {got[1]}")
    dom = sum(1 for e in natives.values() if e.startswith("Java_com_Tamberly_dom_"))
    if dom != 428:
        bad += 1
        print(f"FAILED the DOM's natives: expected 428, found {dom}")
    print(f"{len(GOLDEN) + 1 - bad} passed, {bad} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
