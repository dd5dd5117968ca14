#!/usr/bin/env python3
"""Writes the call table of a family's C functions from the generator's model dump.

gen_call_table.py <model.json> <out.inc>

One row per method form: the plain (narrow) form, the wide form of a method that passes
text, and the by-procedure form. Each row names the installer and id that put a
recording implementation (call_recorder.h) into the method's slot, the level and slot it
must land in, the texts the implementation must see (the in values as passed, each out's
preset from the definitions) and a function that calls the form with known values and
checks what the caller gets back.
"""
import json
import sys

# The value each in parameter is given, as C (narrow, wide) and as the recorder shows it.
IN = {
    "s": ('"in"', 'u"in"', "A:in", "W:in"),
    "o__": (None, None, None, None),  # a handle per position
    "b": ("0", "0", "i:0", "i:0"),
    "ls": ("-7", "-7", "i:-7", "i:-7"),
    "hs": ("static_cast<int16_t>(-3)", "static_cast<int16_t>(-3)", "h:-3", "h:-3"),
    "lls": ("-1099511627776LL", "-1099511627776LL", "q:-1099511627776", "q:-1099511627776"),
    "f": ("0.25f", "0.25f", "f:0.250000", "f:0.250000"),
    "d": ("0.5", "0.5", "d:0.500000", "d:0.500000"),
    "c": ("'A'", "u'A'", "c:65", "C:65"),
}
# Out parameters: the C type of the variable (narrow, wide) and the recorder's tag.
OUT = {
    "s": ("char *", "char16_t *", "pA:", "pW:"),
    "o__": ("VQSObject", "VQSObject", "pO:", "pO:"),
    "b": ("int32_t", "int32_t", "p:", "p:"),
    "ls": ("int32_t", "int32_t", "p:", "p:"),
    "lu": ("uint32_t", "uint32_t", "pu:", "pu:"),
    "hs": ("int16_t", "int16_t", "ph:", "ph:"),
    "hu": ("uint16_t", "uint16_t", "pH:", "pH:"),
    "lls": ("int64_t", "int64_t", "pq:", "pq:"),
    "llu": ("uint64_t", "uint64_t", "pQ:", "pQ:"),
    "f": ("float", "float", "pf:", "pf:"),
    "d": ("double", "double", "pd:", "pd:"),
    "t": ("uint8_t", "uint8_t", "pt:", "pt:"),
}
LIST_OUT = {
    "s": ("char **", "char16_t **", "pLA:", "pLW:"),
    "o__": ("VQSObject *", "VQSObject *", "pLO:", "pLO:"),
    "t": ("uint8_t *", "uint8_t *", "pT:", "pT:"),
}


def preset_text(p):
    default = p["default"]
    if default in ("nullptr", "0") and p["type"]["letters"] in ("s", "o__"):
        return "null"
    value = int(default, 0)
    if p["type"]["letters"] in ("f", "d"):
        return f"{float(value):.6f}"
    return str(value)


def row(it, m, form):
    wide = form == "wide"
    side = 1 if wide else 0
    fname = m["c_name"] + {"plain": "", "wide": "W", "byproc": "ByProc"}[form]
    decls, args, expected, checks = [], [], [], []
    for n, p in enumerate(m["params"]):
        letters = p["type"]["letters"]
        v = f"v{n}"
        if p["direction"] == "in" and p["sequence"]:
            ch = "char16_t" if wide else "char"
            decls.append(f"const {ch} *{v}[] = {{{'u' if wide else ''}\"x\", {'u' if wide else ''}\"y\"}};")
            args += [v, "2"]
            expected += [("LW:x,y" if wide else "LA:x,y"), "i:2"]
        elif p["direction"] == "in":
            if letters == "o__":
                args.append(f"calltest::handle({n + 1})")
                expected.append(f"O:{n + 1}")
            else:
                args.append(IN[letters][side])
                expected.append(IN[letters][2 + side])
        elif p["sequence"]:
            ctype, _, tag, _ = LIST_OUT[letters]
            if wide:
                ctype, tag = LIST_OUT[letters][1], LIST_OUT[letters][3]
            decls += [f"{ctype} {v} = reinterpret_cast<{ctype}>(uintptr_t(0x55));", f"int32_t {v}n = 99;"]
            args += [f"&{v}", f"&{v}n"]
            expected += [tag + "null", "p:0"]
            checks.append(f"calltest::expect_list({v}, {v}n);")
        elif letters == "c":
            ch = "char16_t" if wide else "char"
            lit = "u'#'" if wide else "'#'"
            decls.append(f"{ch} {v}[2] = {{{lit}, {lit}}};")
            args.append(v)
            expected.append(("pC:" if wide else "pc:") + "0")
            checks.append(f"calltest::expect_char({v});")
        else:
            ctype = OUT[letters][side]
            poison = "reinterpret_cast<{0}>(uintptr_t(0x55))" if ctype.endswith("*") or ctype == "VQSObject" \
                else "static_cast<{0}>(0x55)"
            decls.append(f"{ctype} {v} = {poison.format(ctype)};")
            args.append(f"&{v}")
            expected.append(OUT[letters][2 + side] + preset_text(p))
            checks.append(f"calltest::expect_written({v});")
    if form == "byproc":
        call = f"{fname}(o, proc, -1, -1{''.join(', ' + a for a in args)})"
    else:
        call = f"{fname}(o{''.join(', ' + a for a in args)})"
    body = " ".join(decls + [f"int32_t r = {call};", "if (r == 0) {", *checks, "}", "return r;"])
    iname = it["installer_name"]
    install = "nullptr" if form == "byproc" else f"&{iname}_SetObjectProc{'W' if wide else ''}"
    slot_t = f"{m['c_name']}_Slot{'W' if wide else 'A'}"
    exp = ", ".join(f'"{e}"' for e in expected)
    return (f'    {{"{fname}", {install}, {m["id"]}, {it["level"]}, {m["slot"]}, {"true" if wide else "false"}, '
            f"calltest::Recorder<{slot_t}>::address(), {{{exp}}},\n"
            f"     [](VQSObject o, [[maybe_unused]] VQSProc proc) -> int32_t {{ {body} }}}},")


def main():
    model_path, out_path = sys.argv[1:3]
    model = json.load(open(model_path, encoding="utf-8"))
    lines = ["// generated by capilib/tests/gen_call_table.py from the definitions' model: do not edit", ""]
    for it in sorted(model, key=lambda i: i["name"]):
        lines.append(f'#include "{it["name"]}.h"')
        lines.append(f'#include "{it["name"]}_impl.h"')
    lines += ["", "namespace calltest {", "", "inline const Row kRows[] = {"]
    for it in sorted(model, key=lambda i: i["name"]):
        for m in it["methods"]:
            text = any(p["type"]["text"] for p in m["params"])
            for form in ("plain", "wide", "byproc") if text else ("plain", "byproc"):
                lines.append(row(it, m, form))
    lines += ["};", "", "} // namespace calltest", ""]
    text = "\n".join(lines)
    try:
        old = open(out_path, encoding="utf-8").read()
    except OSError:
        old = None
    if old != text:
        open(out_path, "w", encoding="utf-8").write(text)


if __name__ == "__main__":
    main()
