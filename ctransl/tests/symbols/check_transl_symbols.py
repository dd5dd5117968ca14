"""Counts the translators' functions defined in the built module with binutils' nm: class
stubs, proxy registrations and proxy methods of both name sets, in all and for the
interfaces of the DOM, object and data models, security, signature pads and web services
(the second list of the module's CMake file). Exits 1 with the differences."""
import re
import subprocess
import sys


def main(module, cmake_file):
    out = subprocess.run(["nm", "-C", "--defined-only", module], check=True, capture_output=True,
                         text=True).stdout
    names = set(re.findall(r"tb::ctransl::gen::(\w+)\(", out))
    with open(cmake_file, encoding="utf-8") as f:
        text = f.read()
    family = re.search(r"list\(APPEND CTRANSL_INTERFACES(.*?)\)", text, re.S).group(1).split()

    def count(pattern, only=None):
        n = 0
        for s in names:
            m = re.fullmatch(pattern, s)
            if m and (only is None or m.group(1) in only):
                n += 1
        return n

    stub = r"(\w+)_Marshal"
    reg_new, reg_old = r"VQS_(\w+)Proxy2_RegisterClass", r"VQS_(\w+)Proxy_RegisterClass"
    slot_new, slot_old = r"VQS_(\w+?)Proxy2_(?!RegisterClass$)\w+", r"VQS_(\w+?)Proxy_(?!RegisterClass$)\w+"
    fam = set(family)
    got = {
        "family": len(fam),
        "stubs": count(stub, fam), "new registrations": count(reg_new, fam),
        "old registrations": count(reg_old, fam), "new proxy methods": count(slot_new, fam),
        "old proxy methods": count(slot_old, fam),
        "all stubs": count(stub), "all proxy classes": count(reg_new) + count(reg_old),
    }
    want = {"family": 152, "stubs": 152, "new registrations": 152, "old registrations": 21,
            "new proxy methods": 1047, "old proxy methods": 157, "all stubs": 261, "all proxy classes": 365}
    bad = {k: (got[k], want[k]) for k in want if got[k] != want[k]}
    for k, (g, w) in sorted(bad.items()):
        print(f"{k}: {g} defined, {w} expected")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
