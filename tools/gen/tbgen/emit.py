"""Pure emitters: model records in, file texts out. No I/O, no dates, no paths but
the definition file's name relative to the definitions root."""
import dataclasses
import re


def banner(source, comment="//"):
    return f"{comment} generated from {source} — do not edit\n"


def hexv(v):
    return f"0x{v:08X}u"


# ---- C spellings ----

def scalar_c(p, it, wide):
    t = p.type
    if t.letters == "b":
        return t.c_narrow or f"int{it.profile.boolean_width}_t"
    if t.letters == "o__":
        return "VQSObject"
    return t.c_wide if wide else t.c_narrow


def char_c(wide):
    return "TBWChar" if wide else "char"


def c_params(m, it, wide):
    """(spelling, name) pairs of the C parameters of a method after the object."""
    out = []
    for p in m.params:
        t = p.type
        ch = char_c(wide)
        cnt = p.name + "Count"
        if t.text in ("string", "counted") and not p.sequence:
            if p.direction == "in":
                out.append((f"const {ch} *", p.name))
                if t.text == "counted":
                    out.append(("int32_t ", cnt))
            else:
                out.append((f"{ch} **", p.name))
        elif t.text == "string":  # a list of strings
            if p.direction == "in":
                out += [(f"const {ch} *const *", p.name), ("int32_t ", cnt)]
            else:
                out += [(f"{ch} ***", p.name), ("int32_t *", cnt)]
        elif t.text == "char":
            out.append((f"{ch} " if p.direction == "in" else f"{ch} *", p.name))
        else:
            c = scalar_c(p, it, wide)
            if p.sequence:
                if p.direction == "in":
                    out += [(f"const {c} *", p.name), ("int32_t ", cnt)]
                else:  # out, or in-out: the caller's list and count, changed in place
                    out += [(f"{c} **", p.name), ("int32_t *", cnt)]
            else:
                out.append((f"{c} " if p.direction == "in" else f"{c} *", p.name))
    return out


def join(params):
    return ", ".join(f"{s}{n}" for s, n in params)


def ret_c(m, it):
    if m.result == "status":
        return f"int{m.width}_t"
    t = m.value_type
    if t.letters == "b":
        return t.c_narrow or f"int{it.profile.boolean_width}_t"
    if t.letters == "o__":
        return "VQSObject"
    return t.c_narrow


def slot_ret_c(m, it):
    """The result of the implementation's procedure: a status may be wider than the C
    function's own (it is tested in full)."""
    if m.result == "status" and m.slot_width:
        return f"int{m.slot_width}_t"
    return ret_c(m, it)


def wrappers(m, it, wide, cast=False, byproc=False):
    """Declarations of the frame's argument wrappers, and their names in C order.
    With `cast`, the caller's narrow-typed text arguments hold wide text (a
    by-procedure call whose caller kind is wide) and are read as such. With `byproc`,
    a character out-parameter of a by-procedure form points to room for a wide
    character whatever the caller's kind, and its preset clears all of it."""
    ch = "char16_t" if wide else "char"
    decls, names = [], []
    spelled = dict((n, s) for s, n in c_params(m, it, True))
    for p in m.params:
        t = p.type
        if cast and t.text:
            how = "static_cast" if t.text == "char" and p.direction == "in" else "reinterpret_cast"
            p = dataclasses.replace(p, name=f"{how}<{spelled[p.name].strip()}>({p.name})")
        raw = p.name.split("(")[-1].rstrip(")")
        w = "w_" + raw
        wc = "w_" + raw + "Count"
        cnt = raw + "Count"
        if t.text == "counted":
            decls += [f"tb::frame::CountedIn<{ch}> {w}({p.name}, {cnt});",
                      f"tb::frame::CountOf<{ch}> {wc}({w});"]
            names += [w, wc]
        elif t.text == "string" and p.sequence:
            if p.direction == "in":
                decls += [f"tb::frame::ArrIn<{ch}> {w}({p.name}, {cnt});",
                          f"tb::frame::Plain<int32_t> {wc}({cnt});"]
            else:
                decls += [f"tb::frame::ArrOut<{ch}> {w}({p.name}, {cnt});",
                          f"tb::frame::Out<int32_t> {wc}({cnt}, 0);"]
            names += [w, wc]
        elif t.text == "string" and raw in dict(m.kept):
            # The implementation keeps the string; a converted copy is kept on the object.
            key = dict(m.kept)[raw] + ("W" if wide else "A")
            decls.append(f'tb::frame::KeptOut<{ch}> {w}({p.name}, u"{key}");')
            names.append(w)
        elif t.text == "string":
            kind = "StrIn" if p.direction == "in" else "StrOut"
            decls.append(f"tb::frame::{kind}<{ch}> {w}({p.name});")
            names.append(w)
        elif t.text == "char":
            kind = "CharIn" if p.direction == "in" else "CharOut"
            room = (", true" if byproc and p.direction != "in" and not wide
                    and it.profile.byproc_char == "wide_room" else "")
            decls.append(f"tb::frame::{kind}<{ch}> {w}({p.name}{room});")
            names.append(w)
        else:
            c = scalar_c(p, it, wide)
            if p.sequence:
                if p.direction == "in":
                    decls += [f"tb::frame::Plain<const {c} *> {w}({p.name});",
                              f"tb::frame::Plain<int32_t> {wc}({cnt});"]
                elif p.direction == "inout":
                    # The caller's list and count, handed on as they stand (never preset).
                    decls += [f"tb::frame::Out<{c} *> {w}({p.name}, nullptr, false);",
                              f"tb::frame::Out<int32_t> {wc}({cnt}, 0, false);"]
                else:
                    decls += [f"tb::frame::Out<{c} *> {w}({p.name}, nullptr);",
                              f"tb::frame::Out<int32_t> {wc}({cnt}, 0);"]
                names += [w, wc]
            elif p.direction == "in":
                decls.append(f"tb::frame::Plain<{c}> {w}({p.name});")
                names.append(w)
            elif raw in dict(m.destroy_outs):
                decls.append(f"tb::frame::OwnedOut {w}({p.name}, &{dict(m.destroy_outs)[raw]});")
                names.append(w)
            else:
                clears = "true" if p.direction == "out" else "false"
                missing = ""
                if p.missing_default and p.missing_default != p.default:
                    missing = f", static_cast<{c}>({p.missing_default})"
                decls.append(f"tb::frame::Out<{c}> {w}({p.name}, static_cast<{c}>({p.default}), {clears}{missing});")
                names.append(w)
    return decls, names


# ---- the forms of one method: (C name, wide, kind of form) ----

def forms(m):
    """Kinds: "plain" (object given), "self" (finds the singleton), "byproc",
    "byproc-self", "byobject"."""
    out = []
    if m.hand:
        return out
    if m.singleton_form:
        out.append((m.c_name, False, "self"))
        if m.text:
            out.append((m.c_name + "W", True, "self"))
        out.append((m.c_name + "ByProc", False, "byproc-self"))
        out.append((m.c_name + "ByObject", False, "byobject"))
        if m.text:
            out.append((m.c_name + "WByObject", True, "byobject"))
    else:
        out.append((m.c_name, False, "plain"))
        if m.text:
            out.append((m.c_name + "W", True, "plain"))
        out.append((m.c_name + "ByProc", False, "byproc"))
    return out


def prototype(m, it, name, wide, kind):
    params = c_params(m, it, wide)
    head = []
    if kind in ("plain", "byobject", "byproc"):
        head.append(("VQSObject ", "object"))
    if kind.startswith("byproc"):
        head += [("VQSProc ", "proc"), ("int32_t ", "callerKind"), ("int32_t ", "procKind")]
    args = join(head + params) or "void"
    return f"{ret_c(m, it)} {name}({args})"


def installer_ret(it):
    return f"int{it.profile.installer_width}_t"


# ---- public header ----

def public_header(it):
    g = f"TAMBERLY_GEN_{it.name.upper()}_H"
    lines = [banner(it.file, "/*").rstrip("\n") + " */",
             *wrap(f"C functions of {it.class_name}{': ' + it.doc if it.doc else '.'}"
                   + (f" The system makes no object of it: {sentence(it.unimplemented)}"
                      if it.unimplemented else "") + " */", "/* ", " * "),
             f"#ifndef {g}", f"#define {g}", "",
             *[f'#include "{h}"' for h in it.includes],
             '#include "tamberly/tb_export.h"', '#include "tamberly/vqs_object.h"', "",
             "TB_BEGIN_DECLS", ""]
    lo, hi = it.installer_ids
    if it.is_singleton:
        lines += wrap(f"{it.name}_GetSingleton: the registered implementation of {it.class_name}. *out: "
                      f"{OWNER_REFERENCE}. Returns 0, or a status with an error record when none is "
                      "registered.", "/* ", " * ") + [" */"]
        lines.append(f"/* {it.name} GetSingleton id {it.base_id + 2} */")
        lines.append(f"TB_API int32_t {it.name}_GetSingleton(VQSObject *out);")
    ir = installer_ret(it)
    lines += wrap(f"{it.installer_name}_SetObjectProc: makes `proc` the object's own implementation of the "
                  f"method whose C functions have the id `id` ({it.name}_ID_<method> of {it.name}_impl.h); "
                  "the procedure takes narrow text, with the W form UTF-16 text. Returns 0, or a failure "
                  "status with an error record.", "/* ", " * ") + [" */"]
    lines.append(f"/* {it.name} SetObjectProc id {lo} */")
    lines.append(f"TB_API {ir} {it.installer_name}_SetObjectProc(VQSObject object, VQSProc proc, int32_t id);")
    lines.append(f"/* {it.name} SetObjectProcW id {hi} */")
    lines.append(f"TB_API {ir} {it.installer_name}_SetObjectProcW(VQSObject object, VQSProc proc, int32_t id);")
    for m in it.methods:
        lines.append("")
        lines += doc_comment(m, it)
        for name, wide, kind in forms(m):
            ident = m.object_id if kind == "byobject" else m.id
            lines.append(f"/* {it.name}.{m.name} id {ident} */")
            lines.append(f"TB_API {prototype(m, it, name, wide, kind)};")
    lines += ["", "TB_END_DECLS", "", "#endif", ""]
    return "\n".join(lines)


# ---- the comment of a method's C functions ----

# Who frees what a C function hands out, by the kind of the out value.
OWNER_STRING = "a new string the caller frees with cp_freeA (cp_freeW for the W form)"
OWNER_STRING_LIST = "a new list the caller frees with cp_freelistA (cp_freelistW) and its count"
OWNER_KEPT = "kept by the object: valid until the same call on it gives another text; never freed"
OWNER_ARRAY = "a new array the caller frees with zt_free"
OWNER_REFERENCE = "an object with a reference for the caller, who releases it with VQSObject_ReleaseRef"
OWNER_REFERENCE_LIST = ("a new array whose objects each carry a reference for the caller, who releases "
                        "them and frees the array with VQSObject_ReleaseRefListW")
OWNER_TREE = "a node of the form, kept by the form: not released (ZFLDestroy of the form's root ends them all)"
WRAP = 92


def owner(p, m, it):
    """Who owns an out value of the method, or "" for a plain value."""
    given = dict(m.owns).get(p.name)
    if given:
        return given
    t = p.type
    if t.text == "string" and p.sequence:
        return OWNER_STRING_LIST
    if t.text == "string":
        return OWNER_KEPT if p.name in dict(m.kept) else OWNER_STRING
    if t.letters == "o__":
        if tree_object(p.interface, it):
            return f"{OWNER_ARRAY}; its entries are nodes kept by the form" if p.sequence else OWNER_TREE
        return OWNER_REFERENCE_LIST if p.sequence else OWNER_REFERENCE
    if p.sequence:
        return OWNER_ARRAY
    return ""


def tree_object(cls, it):
    """Whether an object of class `cls` that the interface hands out belongs to its form:
    the form nodes of an interface whose `out_objects` is "tree"."""
    return it.out_objects == "tree" and cls in ("com.vexo.xfdl.formNodeP", "com.Tamberly.xfdl.formNodeP")


def sentence(text):
    """`text` ended by one full stop (an ellipsis or a full stop it has stays as it is)."""
    text = text.strip()
    return text if text.endswith(".") else text + "."


# The words of a comment that says nothing of its own; the generator's tests refuse it.
PLACEHOLDER = "on the object."


def what_of(m, it):
    if m.doc:
        return sentence(m.doc)
    verb = "Finds the interface's object and calls" if m.singleton_form else "Calls"
    return f"{verb} {it.name}.{m.name} of {it.class_name} {PLACEHOLDER}"


# What a method that the system does not carry out answers, before what to use instead:
# its class's default body reports 144 and fails, and the function passes the failure on
# (118, the record ZERetrieveError reads, with the text of the 144 below it); a slot the
# class leaves empty is the function's own 749.
UNIMPLEMENTED = ('Not carried out by the system\'s own implementation: every call on its objects answers {} '
                 'with message {}')
UNIMPLEMENTED_TEXTS = {144: '118 ("Internal function call failed."), its record over the implementation\'s message '
                            '144 ("The function is currently unimplemented."), whose text ZERetrieveError gives',
                       749: '749 ("A method was called on an object that was too old to support it.")'}


# What a method of an interface whose objects the system never makes says; the header's
# first comment says what to use instead.
NO_OBJECT = ("The system makes no object of this interface (see the top of this header); the call reaches "
             "only an object a program implements itself.")


def unimplemented_of(m, it):
    """The comment's sentence on a method that the system's implementation refuses, or of
    an interface whose objects it never makes."""
    if m.unimplemented:
        failed = "null" if hand_result(m).endswith("*") else "-1"
        said = UNIMPLEMENTED.format(failed, UNIMPLEMENTED_TEXTS[m.unimplemented_message])
        return f"{said}; {sentence(m.unimplemented)}"
    return NO_OBJECT if it.unimplemented else ""


def hand_result(m):
    """The C type that a hand-written method's functions return (its slot's), or ""."""
    if not m.hand or not m.slot_a:
        return ""
    return m.slot_a.split("(", 1)[0].strip()


def returns_of(m, it):
    if m.doc_returns:
        return "Returns " + sentence(m.doc_returns)
    given = dict(m.owns).get("result")
    ret = hand_result(m)
    if ret in ("char *", "TBWChar *"):
        return (f"Returns {given or OWNER_STRING}; null on failure, which leaves an error record "
                "(ZEGetErrorSeed changes).")
    if ret == "VQSObject *":
        whose = given or (f"{OWNER_ARRAY} (its entries are nodes kept by the form: not released)"
                          if it.out_objects == "tree" else OWNER_REFERENCE_LIST)
        return f"Returns {whose}; null, with 0 in the count, when there is none or on failure."
    if m.result == "status":
        return "Returns 0, or -1 with an error record that names what failed (ZERetrieveError)."
    t = m.value_type
    if t is not None and t.letters == "o__":
        whose = given or (OWNER_TREE if tree_object(m.value_interface, it) else OWNER_REFERENCE)
        return (f"Returns {whose}; null when there is none or on failure, which leaves an error "
                "record (ZEGetErrorSeed changes).")
    return "Returns the value; on failure an error record tells it apart (ZEGetErrorSeed changes)."


def wrap(text, first, rest):
    """Words of `text` in lines of at most WRAP columns, the first led by `first`, the
    others by `rest`."""
    lines, line = [], first
    for word in text.split():
        if len(line) + 1 + len(word) > WRAP and line.strip() not in ("", "*", "/*"):
            lines.append(line)
            line = rest + word
        else:
            line = line + ("" if line.endswith(" ") else " ") + word
    lines.append(line)
    return lines


# What the count beside a list says, by the list's direction.
COUNT_OF = {"in": "the number of entries in {0}",
            "out": "receives the number of entries in *{0}",
            "inout": "the number of entries in *{0}; receives their number after the call"}


def count_of(p):
    """What the count beside a list or a counted text says."""
    if p.type.text == "counted":
        return f"the number of characters in {p.name} (UTF-16 units in the W form)"
    return COUNT_OF[p.direction].format(p.name)


# What a boolean out holds, by the profile's rule for true.
BOOLEAN_OUT = {"zero": "0 (true) or -1 (false)", "nonzero": "non-zero (true) or 0 (false)"}


def doc_comment(m, it):
    """The comment above a method's C functions: what the call does, each argument (an out
    value with who owns and frees it), what it returns, and the other forms."""
    texts = [(f"{m.c_name}: {what_of(m, it)}", " * ", " * ")]
    args = dict(m.doc_args)
    for p in m.params:
        said = args.get(p.name, "")
        own = owner(p, m, it) if p.direction in ("out", "inout") else ""
        if p.direction == "in" and not said:
            if p.sequence or p.type.text == "counted":
                texts.append((f"{p.name}Count: {count_of(p)}.", " *     ", " *       "))
            continue
        if p.direction != "in" and not said and not own and p.type.letters == "b" and not p.sequence:
            said = BOOLEAN_OUT[getattr(it.profile, "boolean_true", "zero")]
        if p.direction != "in" and not said and not own:
            said = "out"
        body = "; ".join(x for x in (said.rstrip("."), own) if x)
        texts.append((f"{p.name}: {body}.", " *     ", " *       "))
        if p.sequence or p.type.text == "counted":
            texts.append((f"{p.name}Count: {count_of(p)}.", " *     ", " *       "))
    if m.required:
        order = [p.name for p in m.params]
        names = []
        by_name = {p.name: p for p in m.params}
        for n in sorted(m.required, key=order.index):
            names.append(n)
            # A list the method fills is refused without its count too.
            if by_name[n].sequence and by_name[n].direction in ("out", "inout"):
                names.append(n + "Count")
        listed = names[0] if len(names) == 1 else ", ".join(names[:-1]) + " or " + names[-1]
        texts.append((f"A null {listed} is refused before anything else (message 107, with a text that "
                      f"names the function and the argument).", " * ", " * "))
    texts.append((returns_of(m, it), " * ", " * "))
    refused = unimplemented_of(m, it)
    if refused:
        texts.append((refused, " * ", " * "))
    if not m.hand:
        what = {"W": "with UTF-16 text", "ByProc": "calling the given procedure as the implementation",
                "ByObject": "on the given object instead of the interface's", "WByObject": "both"}
        others = []
        for name, _wide, _kind in forms(m)[1:]:
            suffix = name[len(m.c_name):]
            others.append(f"{name} {what.get(suffix, '')}".rstrip())
        if others:
            texts.append(("The same: " + "; ".join(others) + ".", " * ", " * "))
    lines = []
    for i, (text, first, rest) in enumerate(texts):
        lines += wrap(text, "/* " if i == 0 else first, rest)
    lines.append(" */")
    return lines


# ---- implementation-side header ----

def impl_header(it):
    g = f"TAMBERLY_GEN_{it.name.upper()}_IMPL_H"
    n = it.name
    lines = [banner(it.file, "/*").rstrip("\n") + " */",
             f"/* Implementation side of {it.class_name}: slots, method table, names. */",
             f"#ifndef {g}", f"#define {g}", "",
             f'#include "{n}.h"', "",
             "TB_BEGIN_DECLS", "",
             "#ifndef TB_METHOD_NAME_DEFINED", "#define TB_METHOD_NAME_DEFINED",
             "/* One entry of a method-name map: method name to slot. */",
             "typedef struct TBMethodName { const char *name; int32_t slot; } TBMethodName;",
             "#endif", "",
             f'#define {n}_CLASS_NAME "{it.class_name}"',
             f'#define {n}_CLASS_NAME_NEW "{it.class_name_new}"',
             f'#define {n}_BASE_CLASS_NAME "{it.base}"',
             f"#define {n}_VERSION {hexv(it.version)}",
             f"#define {n}_MIN_VERSION {hexv(it.min_version)}",
             f"#define {n}_LEVEL {it.level}",
             f"#define {n}_BASE_ID {it.base_id}"]
    if it.c_functions:
        lines.append("/* The reporting source of the C functions' records. */")
        lines.append(f'#define {n}_STUB_SOURCE "{stub_source(it)}"')
    lines.append("")
    lines.append("enum {")
    for m in it.methods:
        lines.append(f"    {n}_Slot_{m.name} = {m.slot},")
    lines.append(f"    {n}_SlotCount = {len(it.methods)}")
    lines.append("};")
    lines.append("")
    for m in it.methods:
        lines.append(f"/* {it.name}.{m.name}: implementation id {m.impl_id}, functions id {m.id} */")
        lines.append(f"#define {n}_ID_{m.name} {m.id}")
        # What a caller that skips the C functions' frame must test as the frame does: the
        # lowest table version that holds the slot, and whether the slot's string kind is
        # asked (1) or the caller's kind is handed on (0).
        lines.append(f"#define {n}_SINCE_{m.name} {hexv(m.since)}")
        lines.append(f"#define {n}_TEXT_{m.name} {1 if checks_kind(m) else 0}")
        for wide in (False, True):
            kind = 'W' if wide else 'A'
            given = m.slot_w if wide else m.slot_a
            if given:
                ret, rest = given.split("(", 1)
                params = "VQSObject object" + (", " + rest[:-1] if rest[:-1].strip() else "")
                lines.append(f"typedef {ret.strip()} (*{n}_{m.name}_Slot{kind})({params});")
                continue
            params = join([("VQSObject ", "object")] + c_params(m, it, wide))
            lines.append(f"typedef {slot_ret_c(m, it)} (*{n}_{m.name}_Slot{kind})({params});")
    lines.append("")
    lines.append(f"/* The method table of level {it.level}, laid out as an EPV. */")
    lines.append(f"typedef struct {n}_EPV {{")
    lines += ["    int32_t **kindHolder;", "    int32_t slotCount;", "    uint32_t version;"]
    for m in it.methods:
        lines.append(f"    {n}_{m.name}_SlotA {m.name};")
    if not it.methods:
        lines.append("    VQSProc none[1];")
    lines.append(f"}} {n}_EPV;")
    lines.append("")
    named = sorted((m for m in it.methods if m.by_name), key=lambda m: m.name)
    lines.append("/* Method-name map, sorted by name; methods reached by slot only are left out. */")
    lines.append(f"static const TBMethodName {n}_MethodNames[] = {{")
    for m in named:
        lines.append(f'    {{"{m.name}", {m.slot}}},')
    if not named:
        lines.append("    {0, -1},")
    lines.append("};")
    lines.append("")
    lines.append("/* Class registration: prepares a method table of this level. */")
    lines.append(f"static inline void {n}_InitTable(EPV *table, uint32_t version) {{")
    lines.append(f"    table->slotCount = {n}_SlotCount;")
    lines.append("    table->version = version;")
    lines.append(f"    for (int32_t i = 0; i < {n}_SlotCount; ++i) table->slots[i] = 0;")
    lines.append("}")
    lines.append("")
    if it.keeps_singleton:
        lines.append(f"/* {it.name} OnSingletonDestruction id {it.base_id + 3}: empties every cache of the singleton. */")
        lines.append(f"int16_t {n}_OnSingletonDestruction(VQSObject object);")
    for m in it.methods:
        if m.refusal:
            r = m.refusal
            params = join([("VQSObject ", "object")] + c_params(m, it, False))
            lines.append(f"/* {it.name}.{m.name} refusal id {r['location']}: records message {r['message']} and fails. */")
            lines.append(f"{ret_c(m, it)} {r['name']}({params});")
    lines += ["", "TB_END_DECLS", "", "#endif", ""]
    return "\n".join(lines)


# ---- C function bodies ----

def stub_source(it):
    """The source that the records of an interface's C functions name."""
    return f"gen_c/stubs/{it.name}_stub"


def checks_kind(m):
    """Whether the frame asks the slot's string kind (the record's `text`): a method with a
    text argument; others are called with the caller's kind."""
    return m.text


def described(m, it):
    """A check that the implementation header describes the method as its record does."""
    n, k = it.name, f"kM_{m.name}"
    return (f"static_assert({k}.level == {n}_LEVEL && {k}.slot == {n}_Slot_{m.name} && "
            f"{k}.version == {n}_SINCE_{m.name} && {k}.id == {n}_ID_{m.name} && "
            f"{k}.text == ({n}_TEXT_{m.name} != 0));")


def method_record(m, it):
    missing = {"error": "Error", "succeed": "Succeed", "fail-silent": "FailSilent"}[m.missing]
    textless = "Ignore" if it.profile.byproc_textless == "ignore" else "Caller"
    result = "Status" if m.result == "status" else "Value"
    return (f"static constexpr tb::frame::Method kM_{m.name}{{kSource, {it.level}, {m.slot}, "
            f"{hexv(m.since)}, {m.id}, {m.object_id}, tb::frame::Result::{result}, {m.width}, "
            f"tb::frame::Missing::{missing}, {'true' if m.hook else 'false'}, "
            f"{'true' if checks_kind(m) else 'false'}, tb::frame::TextlessKinds::{textless}"
            f"{tail_flags(m, it)}}};\n"
            f"static constexpr tb::frame::Method kF_{m.name} = tb::frame::named(kM_{m.name}, \"{m.c_name}\", &kInterface);")


def list_count(m, it):
    """The frame's list-count rule, where the profile requires the count of a text list out."""
    if it.profile.list_count != "required" or m.multi_out:
        return False
    return any(p.sequence and p.type.text and p.direction == "out" for p in m.params)


def list_entries(m, it):
    """The frame's rule for a text list in given as null with a positive count, where the
    profile refuses null lists."""
    if it.profile.null_list != "refused":
        return False
    return any(p.sequence and p.type.text and p.direction == "in" for p in m.params)


def tail_flags(m, it):
    """The Method record's trailing flags, written out up to the last one set."""
    flags = [("multiOut", m.multi_out), ("listCount", list_count(m, it)), ("lowBits", m.low_bits),
             ("valueCause", False), ("listEntries", list_entries(m, it))]
    while flags and not flags[-1][1]:
        flags.pop()
    return "".join(f", /*{n}*/ {'true' if v else 'false'}" for n, v in flags)


def stub(it):
    n = it.name
    out = [banner(it.file), f"// C functions of {it.class_name}.",
           '#include <cstddef>', "", '#include "capiruntime/frame/frame.h"', f'#include "{n}_impl.h"']
    if it.base_name:
        out.append(f'#include "{it.base_name}.h"')
    out += destroyer_declarations(it)
    # The helpers sit in a namespace of the unit's own, so that stubs compiled together in
    # one batch keep them apart; each C function's body names that namespace.
    out += ["", f"namespace {stub_namespace(n)} {{", "namespace {", "",
           f"constexpr const char *kSource = {n}_STUB_SOURCE;",
           f'[[maybe_unused]] constexpr tb::frame::Interface kInterface{{u"{it.class_name}", "{it.class_name}"}};']
    for m in it.methods:
        if not m.hand:
            out.append(method_record(m, it))
            out.append(described(m, it))
    ids = ", ".join(f"{{{m.id}, {m.slot}}}" for m in it.methods) or "{0, -1}"
    lo, hi = it.installer_ids
    out.append(f"constexpr tb::frame::OwnId kOwnIds[] = {{{ids}}};")
    for record, loc, suffix in (("kInstaller", lo, ""), ("kInstallerW", hi, "W")):
        out.append(f"constexpr tb::frame::Installer {record}{{kSource, {loc}, {it.level}, kOwnIds, {len(it.methods)}, "
                   f"{it.profile.installer_width}, \"{it.installer_name}_SetObjectProc{suffix}\", &kInterface}};")
    if it.profile.base_installer == "wide" or it.chain:
        # Ids of no own method go to the base's wide installer from both kinds.
        out.append("int32_t base_installer(VQSObject object, VQSProc proc, int32_t id, bool) {")
        if it.base_installer:
            out.append(f"    return {it.base_installer}_SetObjectProcW(object, proc, id);")
        else:
            out.append("    return tb::frame::root_installer(object, proc, id, true);")
        out.append("}")
    elif it.base_installer:
        out.append("int32_t base_installer(VQSObject object, VQSProc proc, int32_t id, bool wide) {")
        out.append(f"    return wide ? {it.base_installer}_SetObjectProcW(object, proc, id)")
        out.append(f"                : {it.base_installer}_SetObjectProc(object, proc, id);")
        out.append("}")
    else:
        out.append("constexpr tb::frame::BaseInstaller base_installer = tb::frame::root_installer;")
    caches = []
    if it.is_singleton:
        for m in it.methods:
            if m.singleton_form:
                for name, wide, kind in forms(m):
                    if kind in ("self", "byproc-self") and m.singleton_style != "uncached":
                        caches.append(name)
        out.append(f"tb::frame::SingletonCaches<{len(caches)}> g_caches;")
        cn = it.class_name
        out.append(f'constexpr tb::frame::Singleton kSingleton{{kSource, u"{cn}", "{cn}", {it.base_id + 2}}};')
    if it.methods:
        first = it.methods[0].name
        out.append(f"static_assert(offsetof({n}_EPV, {first}) == offsetof(EPV, slots), \"{n}_EPV is laid out as an EPV\");")
        out.append(f"static_assert(sizeof({n}_EPV::kindHolder) == sizeof(EPV::kindHolder));")
    out += ["", "} // namespace", f"}} // namespace {stub_namespace(n)}", "", 'extern "C" {', ""]
    ir = installer_ret(it)
    for wide, ident in ((False, lo), (True, hi)):
        w = "W" if wide else ""
        out.append(f"// {it.name} SetObjectProc{w} id {ident}")
        out.append(f"{ir} {it.installer_name}_SetObjectProc{w}(VQSObject object, VQSProc proc, int32_t id) {{")
        out.append(f"    return static_cast<{ir}>(tb::frame::set_object_proc(kInstaller{w}, object, proc, id, {'true' if wide else 'false'}, base_installer));")
        out.append("}")
        out.append("")
    if it.singleton == "lookup":
        out += lookup_singleton(it)
    elif it.is_singleton:
        out.append(f"// {it.name} GetSingleton id {it.base_id + 2}")
        out.append(f"int32_t {n}_GetSingleton(VQSObject *out) {{")
        out.append(f"    return tb::frame::get_singleton(kSingleton, g_caches, {n}_OnSingletonDestruction, out);")
        out.append("}")
        out.append("")
        out.append(f"// {it.name} OnSingletonDestruction id {it.base_id + 3}")
        out.append(f"int16_t {n}_OnSingletonDestruction(VQSObject) {{")
        out.append("    g_caches.clear();")
        out.append("    return 0;")
        out.append("}")
        out.append("")
    for m in it.methods:
        slots = f"{n}_{m.name}_SlotA, {n}_{m.name}_SlotW"
        r = ret_c(m, it)
        for name, wide, kind in forms(m):
            ident = m.object_id if kind == "byobject" else m.id
            out.append(f"// {it.name}.{m.name} id {ident}")
            out.append(prototype(m, it, name, wide, kind) + " {")
            plain = forms(m)[0]
            plain_proto = prototype(m, it, plain[0], plain[1], plain[2])
            for p in m.params:
                counted = list_count(m, it) and p.sequence and p.type.text and p.direction == "out"
                if counted and p.name not in m.required:
                    # The profile requires a text list's count: refused naming it.
                    cnt = f"{p.name}Count"
                    cwhere = argument_place(plain_proto, cnt)
                    out.append(f"    if (tb::frame::null_refused(kF_{m.name}, {ident}, {cnt}, \"{cnt} ({cwhere})\")) "
                               f"return tb::frame::failure_value<{r}>(kF_{m.name});")
                if (p.sequence and p.direction == "in" and p.name not in m.null_lists
                        and re.search(rf"\b{p.name}Count\b", plain_proto)):
                    # A list in given as null with a positive count: its entries do not exist,
                    # so the call is refused before anything reads them, naming the list and
                    # its count.
                    lwhere = argument_place(plain_proto, p.name)
                    out.append(f"    if (tb::frame::entries_refused(kF_{m.name}, {ident}, {p.name}, {p.name}Count, "
                               f"\"{p.name} ({lwhere})\")) return tb::frame::failure_value<{r}>(kF_{m.name});")
                if p.name not in m.required and not is_object_argument(p):
                    continue
                where = argument_place(plain_proto, p.name)
                if p.name in m.required:
                    # A result the method cannot do without: refused before anything else, with
                    # a text that names the argument as the plain function numbers it.
                    out.append(f"    if (tb::frame::null_refused(kF_{m.name}, {ident}, {p.name}, \"{p.name} ({where})\")) "
                               f"return tb::frame::failure_value<{r}>(kF_{m.name});")
                    if p.sequence and p.direction in ("out", "inout"):
                        # A list the method fills is nothing without its count: both required.
                        cnt = f"{p.name}Count"
                        cwhere = argument_place(plain_proto, cnt)
                        out.append(f"    if (tb::frame::null_refused(kF_{m.name}, {ident}, {cnt}, \"{cnt} ({cwhere})\")) "
                                   f"return tb::frame::failure_value<{r}>(kF_{m.name});")
                if is_object_argument(p):
                    # An object of an earlier start, in any position: refused as the first
                    # argument is, before anything reads it.
                    out.append(f"    if ({earlier_test(m, p, ident, where)}) return tb::frame::failure_value<{r}>(kF_{m.name});")
            for p in m.params:
                if checks_interface(p) and p.name not in m.any_objects:
                    # An object of another interface, in any position: refused as the first
                    # argument is, once every argument has passed the tests above.
                    where = argument_place(plain_proto, p.name)
                    out.append(f"    if ({interface_test(m, p, ident, where, it, kind)}) return tb::frame::failure_value<{r}>(kF_{m.name});")
            for rq in null_lists(m, it):
                out += [f"    if (!{rq}) {{",
                        f"        TB_FRAME_REFUSE(kF_{m.name}, {ident}, \"a list was given without its count, or a null list with a positive count\");",
                        f"        return -1;",
                        "    }"]
            if kind.startswith("byproc") and m.text:
                # The caller's kind flag says which kind its text arguments hold.
                decls, names = wrappers(m, it, True, cast=True)
                args = "".join(", " + x for x in names)
                out.append("    if (callerKind == tb::frame::kWide) {")
                out += ["        " + d for d in decls]
                out.append("        " + self_call(m, it, name, kind, "tb::frame::kWide", args, caches, slots, r))
                out.append("    }")
            decls, names = wrappers(m, it, wide, byproc=kind.startswith("byproc"))
            out += ["    " + d for d in decls]
            args = "".join(", " + x for x in names)
            callerKind = "tb::frame::kWide" if wide else "tb::frame::kNarrow"
            if kind.startswith("byproc"):
                callerKind = "callerKind"
            out.append("    " + self_call(m, it, name, kind, callerKind, args, caches, slots, r))
            out.append("}")
            out.append("")
        if m.refusal:
            rf = m.refusal
            params = join([("VQSObject ", "")] + c_params(m, it, False))
            out.append(f"// {it.name}.{m.name} refusal id {rf['location']}")
            out.append(f"{r} {rf['name']}({join([('VQSObject', '')] + c_params(m, it, False))}) {{")
            decls, names = wrappers(m, it, False)
            out += ["    " + d for d in decls]
            args = "".join(", " + x for x in names)
            out.append(f"    static constexpr tb::frame::Refusal kRefusal{{kSource, {rf['location']}, {rf['message']}}};")
            out.append(f"    return tb::frame::refuse<{r}>(kRefusal{args});")
            out.append("}")
            out.append("")
    out += ['} // extern "C"', ""]
    return "\n".join(scoped_bodies(out, stub_namespace(n)))


def stub_namespace(name, kind="stub"):
    """The namespace of one generated unit's helpers."""
    return f"tbgen_{name}_{kind}"


def scoped_bodies(lines, namespace):
    """The lines with a using-directive of the unit's namespace opening every function body
    of its C functions (each a definition on one unindented line ending in "{"), so that
    the bodies find the unit's helpers and no other unit's."""
    out, functions = [], False
    for line in lines:
        out.append(line)
        if line == 'extern "C" {':
            functions = True
        elif functions and line[:1] not in ("", " ", "}", "/") and line.endswith(" {"):
            out.append(f"    using namespace {namespace};")
    return out


ORDINALS = ["first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth",
            "eleventh", "twelfth"]


def argument_place(proto, name):
    """Where the parameter `name` stands in a C prototype: "its third argument"."""
    params = proto[proto.index("(") + 1:proto.rindex(")")].split(",")
    for i, p in enumerate(params):
        if p.strip().rstrip("*& ").split()[-1].lstrip("*") == name:
            return f"its {ORDINALS[i]} argument" if i < len(ORDINALS) else f"its argument {i + 1}"
    raise ValueError(f"{name} is not a parameter of {proto}")


def is_object_argument(p):
    """An object the caller hands in: an in object or object list, or what an in-out
    object or object list holds (outs are the implementation's to fill)."""
    return p.type.letters.startswith("o") and p.direction in ("in", "inout")


def earlier_test(m, p, ident, where):
    """The frame's test of one object argument for an object of an earlier start."""
    if p.sequence:
        return (f'tb::frame::earlier_list_refused(kF_{m.name}, {ident}, {p.name}, {p.name}Count, '
                f'"{p.name} ({where})")')
    return f'tb::frame::earlier_refused(kF_{m.name}, {ident}, {p.name}, "{p.name} ({where})")'


# Parameters of these classes take any object: their interface is not tested.
ANY_OBJECT = ("com.vexo.VQSObject", "com.Tamberly.VQSObject", "com.vexo.GenericInterface",
              "com.Tamberly.GenericInterface")


# Classes that a signature spells otherwise than the class registers: the form node's pool
# arguments say com.vexo.DataPool, a name no class is registered under (the translators hand
# the signatures on to their peers as they stand), for the data pool's interface.
CHECKED_AS = {"com.vexo.DataPool": "com.vexo.io.DataPool"}


def checks_interface(p):
    """An object argument whose interface the frame tests: one of a named class other than
    the root and the generic interface."""
    return is_object_argument(p) and p.interface and p.interface not in ANY_OBJECT


def interface_test(m, p, ident, where, it, kind):
    """The frame's test of one object argument for an object of another interface. An
    argument of the method's own interface, in a form that takes the object first, is
    tested beside that object: one that has the object's method tables is of its class,
    whose interface the call itself tests."""
    cls = CHECKED_AS.get(p.interface, p.interface)
    iface = f'tb::frame::Interface{{u"{cls}", "{cls}"}}'
    if p.sequence:
        return (f'tb::frame::list_interface_refused(kF_{m.name}, {ident}, {p.name}, {p.name}Count, {iface}, '
                f'"{p.name} ({where})")')
    if cls == it.class_name and (kind in ("plain", "byobject") or kind.startswith("byproc")):
        return (f'tb::frame::argument_interface_refused(kF_{m.name}, {ident}, object, {p.name}, kInterface, '
                f'"{p.name} ({where})")')
    return f'tb::frame::argument_interface_refused(kF_{m.name}, {ident}, {p.name}, {iface}, "{p.name} ({where})")'


def null_lists(m, it):
    """Under a profile with null_list = "refused": what a form requires of its lists before
    anything else (107 when it fails): an in list of objects or numbers given whenever its
    count is positive (the frame refuses such text lists itself)."""
    if it.profile.null_list != "refused":
        return []
    out = []
    for p in m.params:
        if not p.sequence:
            continue
        if p.direction == "in" and not p.type.text:
            out.append(f"({p.name} || {p.name}Count <= 0)")
        # (The count of a required in-out list is refused by name with the list.)
    return out


def destroyer_declarations(it):
    """The functions that destroy the objects of `destroy_outs`, declared once each."""
    out = []
    for fn in sorted({fn for m in it.methods if not m.hand for _, fn in m.destroy_outs}):
        ns, _, base = fn.rpartition("::")
        decl = f"void {base}(VQSObject object);"
        out += ["", f"namespace {ns} {{ {decl} }}" if ns else decl]
    return out


def self_call(m, it, name, kind, callerKind, args, caches, slots, r):
    """The return statement that hands a form to its frame."""
    n = it.name
    if kind == "plain":
        return f"return tb::frame::call<{r}, {slots}>(kF_{m.name}, object, {callerKind}{args});"
    if kind == "byobject":
        return f"return tb::frame::call_by_object<{r}, {slots}>(kF_{m.name}, object, {callerKind}{args});"
    if kind == "byproc":
        return f"return tb::frame::call_by_proc<{r}, {slots}>(kF_{m.name}, object, proc, {callerKind}, procKind{args});"
    byproc = kind == "byproc-self"
    tail = f"{'true' if byproc else 'false'}, {'proc' if byproc else 'nullptr'}, {'procKind' if byproc else '0'}"
    if it.singleton == "lookup" or m.singleton_style == "cached":
        return (f"return tb::frame::call_singleton<{r}, {slots}>(kF_{m.name}, "
                f"g_caches, g_caches.perFunction[{caches.index(name)}], {n}_GetSingleton, {callerKind}, {tail}{args});")
    return (f"return tb::frame::call_singleton_fresh<{r}, {slots}>(kF_{m.name}, {n}_GetSingleton, "
            f"{callerKind}, {tail}{args});")


def lookup_singleton(it):
    """GetSingleton of the "lookup" style: asks the registry on every call and keeps
    nothing, so it registers no delete listener; the object comes with the reference
    that the lookup added for the caller."""
    n, loc = it.name, it.base_id + 2
    rep = "tb::frame::register_error(kSource, __LINE__, tb::frame::"
    return [
        f"// {n} GetSingleton id {loc}",
        f"int32_t {n}_GetSingleton(VQSObject *out) {{",
        "    if (!out) {",
        f"        {rep}kKindNew, 0, {loc}, tb::frame::kMsgInvalid);",
        "        return -1;",
        "    }",
        "    *out = nullptr;",
        "    uint32_t version = 0;",
        "    int16_t st = tb::frame::highest_class_version(kSingleton.className, &version);",
        "    if (st != 0) {",
        f"        {rep}kKindCallee, st, {loc}, tb::frame::kMsgCallFailed);",
        "        return -1;",
        "    }",
        "    int16_t found = -1;",
        "    VQSObject object = nullptr;",
        "    st = tb::frame::lookup_interface(kSingleton.className, version, &found, &object);",
        "    if (st != 0) {",
        f"        {rep}kKindCallee, st, {loc}, tb::frame::kMsgCallFailed);",
        "        return -1;",
        "    }",
        "    if (found == 3 || !object) {",
        f"        {rep}kKindNew, 0, {loc}, tb::frame::kMsgNoInterface, kSingleton.classNameA);",
        "        return -1;",
        "    }",
        "    *out = object;",
        "    return 0;",
        "}",
        ""]


# ---- location table ----

def locations_header(set_name, sources):
    g = f"TAMBERLY_GEN_{set_name.upper()}_LOCATIONS_H"
    return "\n".join([
        banner(", ".join(sources)).rstrip("\n"),
        "// Location ids of the generated functions with their names.",
        f"#ifndef {g}", f"#define {g}", "", "#include <cstddef>", "#include <cstdint>", "",
        f"namespace tb::gen::{set_name} {{", "",
        "struct LocationName {", "    int32_t id;", "    const char *name;", "};", "",
        "// Sorted by id.",
        "extern const LocationName kLocations[];",
        "extern const size_t kLocationCount;", "",
        "// The name of an id, or null.",
        "const char *location_name(int32_t id);", "",
        f"}} // namespace tb::gen::{set_name}", "", "#endif", ""])


def location_table_source(head, header, namespace, rows):
    """A table of location ids sorted by id with their names, and its look-up: the source
    that `header` declares, in namespace tb::gen::`namespace`, after the lines `head`."""
    out = list(head) + [f'#include "{header}"', "", "#include <algorithm>", "",
                        f"namespace tb::gen::{namespace} {{", "", "const LocationName kLocations[] = {"]
    out += [f'    {{{i}, "{name}"}},' for i, name in rows]
    out += ["};", f"const size_t kLocationCount = {len(rows)};", "",
            "const char *location_name(int32_t id) {",
            "    const LocationName *end = kLocations + kLocationCount;",
            "    const LocationName *it = std::lower_bound(kLocations, end, id,",
            "        [](const LocationName &l, int32_t v) { return l.id < v; });",
            "    return it != end && it->id == id ? it->name : nullptr;",
            "}", "", f"}} // namespace tb::gen::{namespace}", ""]
    return "\n".join(out)


def locations_source(set_name, sources, rows):
    return location_table_source([banner(", ".join(sources)).rstrip("\n")], f"{set_name}_locations.h", set_name,
                                 rows)
