"""The C translators: for every interface a class stub (`<I>_Marshal`, which runs a named
method of a C-implemented object from the arguments of a marshal request) and its proxy
classes (old and new names, whose slots hand a C call on an object of another binding to
the proxy handler); for the set the class-stub table and the matrix table.

Pure functions from model records to texts, like `emit`."""
from .emit import banner, c_params, hexv, location_table_source, scalar_c, slot_ret_c
from .resolve import parse_signature

ROOT_CLASS = "com.vexo.VQSObject"

# Marshal codes of the letters the handler and the records know; the C-only letters
# travel as the nearest marshal type: a pointer-sized value as a 64-bit integer, a counted
# buffer as octets.
CODE = {"lu": 1, "ls": 2, "hu": 3, "hs": 4, "s": 5, "o__": 6, "b": 8, "c": 9, "f": 10, "d": 11,
        "lls": 14, "llu": 15, "t": 16, "lp": 14, "lpu": 15, "cs": 13}
SIG_LETTERS = {"lp": "lls", "lpu": "llu", "cs": "at"}

# The union member of a record's value that holds a single item of the letters.
MEMBER = {"lu": "ulongValue", "ls": "longValue", "hu": "ushortValue", "hs": "shortValue",
          "s": "stringValue", "o__": "objectValue", "b": "booleanValue", "c": "charValue",
          "f": "floatValue", "d": "doubleValue", "lls": "longLongValue", "llu": "ulongLongValue",
          "t": "octetValue", "lp": "longLongValue", "lpu": "ulongLongValue"}

def tkeys(x):
    return dict(x.translator)


def old_set(it):
    k = tkeys(it)
    return k.get("old", it.class_name.startswith("com.vexo."))


def sort_name(it):
    return tkeys(it).get("sort_name", it.name)


def stub_class(it):
    """The class name a class-stub row installs under: the old name where there is one."""
    return it.class_name


def new_class(it):
    if it.class_name.startswith("com.Tamberly."):
        return it.class_name
    return it.class_name_new or it.class_name.replace("com.vexo.", "com.Tamberly.", 1)


def sides(it):
    """(side, proxy class, class name the slots pass, registration id offset, slot offset)."""
    k = tkeys(it)
    out = []
    if old_set(it):
        out.append(("old", k.get("proxy_old", it.class_name + "Proxy"), k.get("proxy_class_old", it.class_name), 0, 10))
        out.append(("new", k.get("proxy_new", new_class(it) + "Proxy"), new_class(it), 1, 11))
    else:
        out.append(("new", k.get("proxy_new", new_class(it) + "Proxy"), new_class(it), 0, 10))
    return out


def proxy_fn(it, side, what):
    return f"VQS_{it.name}Proxy{'' if side == 'old' else '2'}_{what}"


def items_of(m):
    """(signature item, parameter or None for a value result) in signature order."""
    items = parse_signature(m.signature)
    params = list(m.params)
    out = []
    for item in items:
        if item[0] == "result" and m.result == "value":
            out.append((item, None))
        else:
            out.append((item, params.pop(0)))
    return out


def callee(m):
    k = tkeys(m)
    if "callee" in k:
        return k["callee"]
    if m.hand and m.slot_a:
        # A C function whose parameters the signature cannot spell: not reached by name.
        return "refused-hand"
    return "c"


def c_function(m):
    return m.c_name + "ByObject" if m.singleton_form else m.c_name


def proxy_signature(m, names, side):
    """The signature a proxy slot passes: C-only letters as their marshal types, class names
    of the side."""
    out = []
    for d, seq, letters, cls in parse_signature(m.signature):
        dl = {"in": "i", "out": "o", "inout": "b", "result": "r"}[d]
        lt = SIG_LETTERS.get(letters, letters)
        if letters == "o__":
            lt = "o__" + names.get(cls, {}).get(side, cls)
        out.append("%" + dl + ("a" if seq and letters != "cs" else "") + lt)
    return "".join(out)


def fix_result_dirs(m):
    """Out items: the last out of a status method is its result ("r"), others "o"."""
    return m


def signature_items(m):
    """Signature items with the direction letter a proxy passes."""
    items = parse_signature(m.signature)
    return items


# ---- the class stub ----

def _code_of(letters, seq):
    if letters == "cs":
        return 13
    if seq:
        return 13 if letters == "t" else 12
    return CODE[letters]


def stub_case(it, m):
    B = it.base_id
    lines = [f"    // {it.name}.{m.name} id {m.id}"]
    lines.append(f"    if (cp_strcmpA(operation, \"{m.name}\") == 0) {{")
    how = callee(m)
    if how.startswith("refused"):
        lines.append(f"        return rt::refused(operation, {B});")
        lines.append("    }")
        return lines
    if how == "hand":
        # Written by hand (ctransl/src/hand): checks its own records.
        lines.append(f"        return hand::{it.name}_{m.name}(target, a, n, ret);")
        lines.append("    }")
        return lines
    pairs = items_of(m)
    arg_codes = []
    ret_code = 0
    ai = 0
    exprs = []
    pre = []
    post = []     # write-backs on success
    fail_clear = []  # borrowed outs nulled on failure
    after = []    # right after the call, whatever its status: replaced values given up
    borrowed = set(tkeys(m).get("borrowed", ())) | {n for n, _ in m.kept}
    for (d, seq, letters, cls), p in pairs:
        code = _code_of(letters, seq)
        if d == "result" and p is None:
            ret_code = code
            continue
        if d == "result":
            rec = "ret"
            ret_code = code
        else:
            rec = f"a[{ai}]"
            arg_codes.append(code)
            ai += 1
        t = p.type
        v = f"{rec}->value"
        if p.direction == "in":
            if letters == "cs":
                exprs += [f"static_cast<const char *>({v}.sequence.data)", f"{v}.sequence.length"]
            elif seq and t.text == "string":
                exprs += [f"static_cast<const char *const *>({v}.sequence.data)", f"{v}.sequence.length"]
            elif seq:
                c = scalar_c(p, it, False)
                exprs += [f"static_cast<const {c} *>({v}.sequence.data)", f"{v}.sequence.length"]
            elif letters == "b":
                exprs.append(f"static_cast<{scalar_c(p, it, False)}>({v}.booleanValue)")
            elif letters in ("lp", "lpu"):
                exprs.append(f"static_cast<{scalar_c(p, it, False)}>({v}.{MEMBER[letters]})")
            else:
                exprs.append(f"{v}.{MEMBER[letters]}")
        else:
            if seq:
                c = "char *" if t.text == "string" else scalar_c(p, it, False)
                if p.direction == "inout":
                    n = len(pre)
                    pre.append(f"        void *old{n} = {v}.sequence.data;")
                    post.append(f"        rt::replaced({v}, old{n}, {code if code != 12 else CODE[letters]});")
                exprs += [f"reinterpret_cast<{c} **>(&{v}.sequence.data)", f"&{v}.sequence.length"]
                post.append(f"        {v}.sequence.value = 1;")
                if p.name in borrowed and code == 13:
                    # Octets the callee keeps: the record gets a copy of its own.
                    post.append(("dup", f"{v}.sequence"))
                    fail_clear.append(f"{v}.sequence.data = nullptr;")
            elif letters == "b" and scalar_c(p, it, False) == "int16_t":
                n = len(pre)
                # Preloaded with the record's low 16 bits, so a by-reference boolean reaches
                # the method with its incoming value; stored back only on success.
                pre.append(f"        int16_t t{n} = static_cast<int16_t>({v}.booleanValue);")
                exprs.append(f"&t{n}")
                post.append(f"        {v}.booleanValue = t{n};")
            elif letters in ("lp", "lpu"):
                exprs.append(f"reinterpret_cast<{scalar_c(p, it, False)} *>(&{v}.{MEMBER[letters]})")
            else:
                exprs.append(f"&{v}.{MEMBER[letters]}")
                if letters in ("s", "o__"):
                    # The record owns what it held before the call and what the callee wrote:
                    # a replaced value is freed (released) once, the new one kept.
                    n = len(pre)
                    if letters == "s":
                        pre.append(f"        char *old{n} = {v}.stringValue;")
                        after.append(f"        rt::replaced_string({v}.stringValue, old{n});")
                    else:
                        pre.append(f"        VQSObject old{n} = {v}.objectValue;")
                        pre.append(f"        int32_t oldFlags{n} = {rec}->heldObjectFlags;")
                        after.append(f"        rt::replaced_object(*{rec}, old{n}, oldFlags{n});")
                if letters == "s" and p.name in borrowed:
                    post.append(("dup", f"{v}.stringValue"))
                    fail_clear.append(f"{v}.stringValue = nullptr;")
    nargs = len(arg_codes)
    codes = ", ".join(str(c) for c in arg_codes) or "0"
    lines.append(f"        static constexpr uint8_t kCodes[] = {{{codes}}};")
    lines.append(f"        if (!rt::records_ok(a, n, kCodes, {nargs}, ret, {ret_code}, {B})) return -1;")
    lines += pre
    fn = c_function(m)
    # The target is the first argument of every C function but those that take it last.
    where = tkeys(m).get("target", "first")
    if where == "last":
        call_args = ", ".join(exprs + ["target"])
    elif where == "address":
        call_args = ", ".join(["&target"] + exprs)
    else:
        call_args = ", ".join(["target"] + exprs)
    if m.result == "value":
        vt = m.value_type
        lines.append("        int32_t seed = rt::seed();")
        lines.append(f"        auto v = {fn}({call_args});")
        lines += after
        if vt.letters == "b":
            lines.append("        ret->value.booleanValue = static_cast<int32_t>(v);")
        elif vt.letters in ("hs", "hu"):
            lines.append(f"        ret->value.{MEMBER[vt.letters]} = v;")
        elif vt.letters in ("lp", "lpu"):
            lines.append(f"        ret->value.{MEMBER[vt.letters]} = v;")
        else:
            lines.append(f"        ret->value.{MEMBER[vt.letters]} = v;")
        clear = " ".join(fail_clear)
        lines.append(f"        if (rt::seed_failed(seed, {B})) {{ {clear} return -1; }}")
    else:
        w = m.width
        if m.name in _NULL_CHECK_SLOT(it, m):
            pass
        if how == "slot" or (not m.text and callee_is_slot_rule(m)):
            # A slot method: a null target is refused under the method's C id.
            lines.append(f"        if (!target) return rt::null_target({m.id}, {B});")
        lines.append(f"        int{w}_t st = {fn}({call_args});")
        lines += after
        clear = " ".join(fail_clear)
        lines.append(f"        if (st != 0) {{ {clear} return rt::failed(st, {B}); }}")
    # Borrowed strings are copied in argument order; a failed copy leaves the fields after
    # it null, so that no record frees what the callee still owns.
    dups = [x[1] for x in post if isinstance(x, tuple)]
    for x in post:
        if isinstance(x, tuple):
            later = dups[dups.index(x[1]) + 1:]
            clear = "".join(f" {f}.data = nullptr;" if f.endswith(".sequence") else f" {f} = nullptr;" for f in later)
            lines.append(f"        if (rt::dup_borrowed({x[1]}, {B}) != 0) {{{clear} return -1; }}")
        else:
            lines.append(x)
    lines.append("        return 0;")
    lines.append("    }")
    return lines


def _NULL_CHECK_SLOT(it, m):
    return ()


def callee_is_slot_rule(m):
    """The methods that would call the slot directly: no text, no value result. Their C
    function is called instead (it tests the table's version and slot and runs the veto);
    the null target is still refused under the method's own C id."""
    return m.result == "status" and not m.text


def class_stub_source(it):
    out = [banner(it.file).rstrip("\n"),
           f"// The class stub of {stub_class(it)}: runs a named method of a C-implemented object.",
           '#include "gen/ctransl_gen_rt.h"',
           '#include "hand/ctransl_hand.h"',
           f'#include "{it.name}_impl.h"',
           "",
           "namespace tb::ctransl::gen {",
           "",
           f"// {it.name}_Marshal id {it.base_id}",
           f"int32_t {it.name}_Marshal(VQSObject target, const char *operation, rt::Rec **a, int32_t n, rt::Rec *ret) {{",
           "    (void)target; (void)a; (void)n; (void)ret;"]
    for m in it.methods:
        out += stub_case(it, m)
    out.append(f"    return rt::unmatched(operation, {it.base_id});")
    out.append("}")
    out.append("")
    return out


# ---- the proxies ----

def _proxy_params(m, it):
    return [("VQSObject ", "object")] + c_params(m, it, False)


def proxy_slot(it, m, side, cls, slot_off, names):
    B = it.base_id
    loc = 200000 + B + (m.impl_id - B) + (slot_off - 10)
    fn = proxy_fn(it, side, m.name)
    ret = slot_ret_c(m, it)
    if m.hand and m.slot_a and tkeys(m).get("proxy") == "hand":
        # Written by hand (ctransl/src/hand): the slot hands over its side and location.
        r, params = m.slot_a.split("(", 1)
        params = params.rstrip(")")
        head = f"{r.strip()} {fn}(VQSObject object{', ' + params if params.strip() else ''})"
        names_ = [x.strip().split()[-1].lstrip("*") for x in params.split(",") if x.strip()]
        mname = m.name if side == "old" else m.java
        flag = 0 if side == "old" else (3 if old_set(it) else 2)
        lines = [f"// {fn} id {loc}", f"static {head} {{",
                 f"    static constexpr rt::ProxyCall kCall{{{0 if side == 'old' else 1}, \"{cls}\", \"{mname}\", {flag}, {loc}}};",
                 f"    return hand::{it.name}_{m.name}_Slot(kCall, object{''.join(', ' + x for x in names_)});",
                 "}",
                 f"static_assert(std::is_same_v<decltype(&{fn}), {it.name}_{m.name}_SlotA>);"]
        return lines, fn
    if m.hand and m.slot_a:
        # A prototype the signature cannot spell: the slot answers unimplemented.
        r, params = m.slot_a.split("(", 1)
        params = params.rstrip(")")
        head = f"{r.strip()} {fn}(VQSObject object{', ' + params if params.strip() else ''})"
        lines = [f"// {fn} id {loc}", f"static {head} {{",
                 "    (void)object;",
                 f"    rt::proxy_unimplemented({loc});"]
        for pn in [x.strip().split()[-1].lstrip("*") for x in params.split(",") if x.strip()]:
            lines.append(f"    (void){pn};")
        lines.append(f"    return {'-1' if r.strip().startswith('int') else 'nullptr' if '*' in r else '{}'};")
        lines.append("}")
        return lines, fn
    params = _proxy_params(m, it)
    proto = ", ".join(f"{s}{n}" for s, n in params)
    lines = [f"// {fn} id {loc}", f"static {ret} {fn}({proto}) {{"]
    args = []
    pre, post = [], []
    borrowed = set(tkeys(m).get("borrowed", ())) | {n for n, _ in m.kept}
    pairs = items_of(m)
    for (d, seq, letters, icls), p in pairs:
        if p is None:
            continue
        t = p.type
        if p.direction == "in":
            if letters == "cs" or seq:
                args += [p.name, p.name + "Count"]
            elif letters == "b":
                args.append(f"static_cast<int32_t>({p.name})")
            elif letters in ("hs", "hu", "c", "t"):
                args.append(f"static_cast<int>({p.name})")
            elif letters == "f":
                args.append(f"static_cast<double>({p.name})")
            elif letters == "lp":
                args.append(f"static_cast<int64_t>({p.name})")
            elif letters == "lpu":
                args.append(f"static_cast<uint64_t>({p.name})")
            else:
                args.append(p.name)
        else:
            if seq:
                args += [p.name, p.name + "Count"]
                if p.name in borrowed and _code_of(letters, seq) == 13:
                    # Octets the C function leaves the implementation's: behind a proxy the
                    # slot keeps the handler's bytes on the object, as it keeps strings.
                    post.append(f"    if ({p.name}) *{p.name} = hand::keep_octets(object, \"{m.name}.{p.name}\", *{p.name});")
            elif letters == "b" and scalar_c(p, it, False) == "int16_t":
                n = len(pre)
                init = f"{p.name} ? {p.name}[0] : 0" if p.direction == "inout" else "0"
                pre.append(f"    int32_t t_{n} = {init};")
                args.append(f"{p.name} ? &t_{n} : nullptr")
                post.append(f"    if ({p.name}) *{p.name} = static_cast<int16_t>(t_{n});")
            elif letters in ("lp", "lpu"):
                it64 = "int64_t" if letters == "lp" else "uint64_t"
                args.append(f"reinterpret_cast<{it64} *>({p.name})")
            else:
                args.append(p.name)
                if letters == "s" and p.name in borrowed:
                    # The C function leaves this string the implementation's: behind a
                    # proxy the slot keeps the handler's string on the object.
                    post.append(f"    if ({p.name}) *{p.name} = hand::keep_text(object, \"{m.name}.{p.name}\", *{p.name});")
    value = m.result == "value"
    if value:
        vt = m.value_type
        if vt.letters == "b" and ret == "int16_t":
            pre.append("    int32_t r_ = 0;")
            post.append("    return static_cast<int16_t>(r_);")
        elif vt.letters in ("lp", "lpu"):
            pre.append(f"    {'int64_t' if vt.letters == 'lp' else 'uint64_t'} r_ = 0;")
            post.append(f"    return static_cast<{ret}>(r_);")
        else:
            pre.append(f"    {ret} r_{{}};")
            post.append("    return r_;")
        args.append("&r_")
    sig = proxy_signature(m, names, side)
    mname = m.name if side == "old" else m.java
    if side == "old":
        call = f'C_ProxyHandler(object, "{cls}", "{mname}", "{sig}"'
    else:
        flag = 3 if old_set(it) else 2
        call = f'C_ProxyHandlerEx(object, "{cls}", "{mname}", rt::flag({flag}), "{sig}"'
    call += "".join(", " + x for x in args) + ")"
    lines += pre
    lines.append(f"    int32_t st_ = {call};")
    if value:
        fail = "-1" if m.width == 16 else "0"
        if m.value_type.letters in ("s", "o__"):
            fail = "nullptr"
        lines.append(f"    if (st_ != 0) {{ rt::proxy_failed(st_, {loc}); return {fail}; }}")
    else:
        lines.append(f"    if (st_ != 0) {{ rt::proxy_failed(st_, {loc}); return -1; }}")
    lines += post
    if not value:
        lines.append("    return 0;")
    lines.append("}")
    lines.append(f"static_assert(std::is_same_v<decltype(&{fn}), {it.name}_{m.name}_SlotA>);")
    return lines, fn


def chain_of(it, by_class):
    """The interfaces from the root's child down to `it`."""
    out = [it]
    cur = it
    while cur.base not in (ROOT_CLASS, "com.Tamberly.VQSObject"):
        cur = by_class[cur.base]
        out.append(cur)
    return list(reversed(out))


def proxy_source(it, by_class, names):
    out = [banner(it.file).rstrip("\n"),
           f"// The proxy classes of {it.class_name}: C calls on objects of another binding.",
           '#include "gen/ctransl_gen_rt.h"',
           '#include "hand/ctransl_hand.h"',
           f'#include "{it.name}_impl.h"']
    chain = chain_of(it, by_class)
    out += ["", "namespace tb::ctransl::gen {", ""]
    for side, pclass, cls, reg_off, slot_off in sides(it):
        fns = []
        for m in it.methods:
            lines, fn = proxy_slot(it, m, side, cls, slot_off, names)
            out += lines
            fns.append(fn)
        s = 0 if side == "old" else 1
        out.append(f"// The slots of the {side}-name proxy's own level, in slot order.")
        out.append(f"const VQSProc *{it.name}_ProxySlots{s}() {{")
        if fns:
            out.append(f"    static const VQSProc slots[] = {{")
            for f in fns:
                out.append(f"        reinterpret_cast<VQSProc>(&{f}),")
            out.append("    };")
            out.append("    return slots;")
        else:
            out.append("    return nullptr;")
        out.append("}")
        out.append("")
    for side, pclass, cls, reg_off, slot_off in sides(it):
        s = 0 if side == "old" else 1
        loc = 200000 + it.base_id + reg_off
        fn = proxy_fn(it, side, "RegisterClass")
        # Inherited levels reuse the base proxies' slot functions of the same side; a base
        # without that side (a newer interface under an older one) uses its new side.
        levels = []
        for c in chain:
            cs = s if (s == 1 or old_set(c)) else 1
            levels.append(f"{{{c.name}_ProxySlots{cs}(), {len(c.methods)}, {hexv(c.version)}}}")
        k = tkeys(it)
        flags = k.get("proxy_flags", 3)
        minv = k.get("proxy_min_version", 0x01000300)
        base = it.class_name
        out.append(f"// {fn} id {loc}")
        out.append(f"int32_t {fn}() {{")
        out.append("    static rt::ProxyGuard guard;")
        out.append(f"    const rt::Level levels[] = {{{', '.join(levels)}}};")
        out.append(f'    return rt::register_proxy(guard, "{pclass}", {hexv(it.version)}, {hexv(minv)}, "{base}", '
                   f"{hexv(it.version)}, {flags}, {s}, levels, {len(levels)}, {loc});")
        out.append("}")
        out.append("")
    out.append("} // namespace tb::ctransl::gen")
    out.append("")
    return out


def class_names(interfaces):
    """Class name (either spelling) → {"old": old-side name, "new": new-side name}."""
    names = {}
    for it in interfaces:
        new = new_class(it)
        old = it.class_name if old_set(it) else new
        for n in {it.class_name, new, it.class_name_new} - {""}:
            names[n] = {"old": old, "new": new}
    return names


def transl_source(it, by_class, names, set_name):
    """One source per interface: its class stub and its proxies."""
    a = class_stub_source(it)
    b = proxy_source(it, by_class, names)
    # Both halves share the namespace: join them into one translation unit.
    a = a[:-1] + ["} // namespace tb::ctransl::gen", ""]
    b_body = b[b.index("namespace tb::ctransl::gen {"):]
    head = [f'#include "{set_name}_transl.h"']
    idx = a.index("") if "" in a else len(a)
    return "\n".join(a[:idx] + head + a[idx:] + b_body) + "\n"


def header(set_name, interfaces):
    out = [banner(f"the {set_name} definitions").rstrip("\n"),
           "// The class stubs and proxy registrations of the generated translators.",
           "#pragma once", "", '#include "gen/ctransl_gen_rt.h"', "", "namespace tb::ctransl::gen {", ""]
    for it in interfaces:
        out.append(f"int32_t {it.name}_Marshal(VQSObject, const char *, rt::Rec **, int32_t, rt::Rec *);")
        for side, *_ in sides(it):
            s = 0 if side == "old" else 1
            out.append(f"const VQSProc *{it.name}_ProxySlots{s}();")
            out.append(f"int32_t {proxy_fn(it, side, 'RegisterClass')}();")
    out += ["", "extern const rt::StubRow kClassStubTable[];", "extern const int32_t kClassStubCount;",
            "extern int32_t (*const kMatrixTable[])();", "extern const int32_t kMatrixCount;",
            "", "} // namespace tb::ctransl::gen", ""]
    return "\n".join(out)


def stub_rows(interfaces):
    """Class-stub rows sorted by definition name in byte order."""
    return sorted(interfaces, key=lambda i: sort_name(i).encode())


def matrix_rows(interfaces, order):
    """Registrations: the old-name proxies by definition name in byte order, then the
    new-name proxies in the families' order (`order`: definition names); interfaces
    missing from `order` follow in byte order."""
    olds = [(i, "old") for i in stub_rows([i for i in interfaces if old_set(i)])]
    by = {i.name: i for i in interfaces}
    listed = [by[n] for n in order if n in by]
    rest = stub_rows([i for i in interfaces if i.name not in set(order)])
    return olds + [(i, "new") for i in listed + rest]


def tables_source(set_name, interfaces, order):
    out = [banner(f"the {set_name} definitions").rstrip("\n"),
           "// The class-stub table (binding 1) and the matrix table of the generated translators.",
           f'#include "{set_name}_transl.h"', "", "namespace tb::ctransl::gen {", "",
           "const rt::StubRow kClassStubTable[] = {"]
    for it in stub_rows(interfaces):
        out.append(f'    {{"{stub_class(it)}", {hexv(it.version)}, reinterpret_cast<void *>(&{it.name}_Marshal)}},')
    out.append("};")
    out.append(f"const int32_t kClassStubCount = {len(interfaces)};")
    out.append("")
    out.append("int32_t (*const kMatrixTable[])() = {")
    rows = matrix_rows(interfaces, order)
    for it, side in rows:
        out.append(f"    &{proxy_fn(it, side, 'RegisterClass')},")
    out.append("};")
    out.append(f"const int32_t kMatrixCount = {len(rows)};")
    out += ["", "} // namespace tb::ctransl::gen", ""]
    return "\n".join(out)


def locations(interfaces):
    """(id, name) of the class stubs and proxies."""
    rows = []
    for it in interfaces:
        B = it.base_id
        rows.append((B, f"{it.name}_Marshal"))
        for side, pclass, cls, reg_off, slot_off in sides(it):
            rows.append((200000 + B + reg_off, proxy_fn(it, side, "RegisterClass")))
            for m in it.methods:
                rows.append((200000 + m.impl_id + (slot_off - 10), proxy_fn(it, side, m.name)))
    return sorted(rows)


def transl_outputs(interfaces, base_interfaces, set_name, order):
    by_class = {}
    for it in list(interfaces) + list(base_interfaces):
        for n in {it.class_name, it.class_name_new, new_class(it)} - {""}:
            by_class[n] = it
    names = class_names(list(interfaces) + list(base_interfaces))
    files = {}
    for it in interfaces:
        files[f"{it.name}_transl.cpp"] = transl_source(it, by_class, names, set_name)
    files[f"{set_name}_transl.h"] = header(set_name, interfaces)
    files[f"{set_name}_transl_tables.cpp"] = tables_source(set_name, interfaces, order)
    rows = [(i, n) for i, n in locations(interfaces) if i >= 200000]  # the stubs' ids B are the C set's
    files[f"{set_name}_transl_locations.h"] = "\n".join([
        banner(f"the {set_name} definitions").rstrip("\n"),
        "// Location ids of the proxy classes and their slots, with their names.",
        "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
        f"namespace tb::gen::{set_name} {{", "",
        "struct LocationName {", "    int32_t id;", "    const char *name;", "};", "",
        "// Sorted by id.", "extern const LocationName kLocations[];", "extern const size_t kLocationCount;", "",
        "// The name of an id, or null.", "const char *location_name(int32_t id);", "",
        f"}} // namespace tb::gen::{set_name}", ""])
    files[f"{set_name}_transl_locations.cpp"] = location_table_source(
        [banner(f"the {set_name} definitions").rstrip("\n")], f"{set_name}_transl_locations.h", set_name, rows)
    files[f"{set_name}_transl_rows.inc"] = rows_include(set_name, interfaces)
    return files


def rows_include(set_name, interfaces):
    """The class-stub rows and proxy class names as plain data, for tests:
    {definition name, class, version, old-name proxy or "", new-name proxy}."""
    out = [banner(f"the {set_name} definitions").rstrip("\n")]
    for it in stub_rows(interfaces):
        names = {side: pclass for side, pclass, *_ in sides(it)}
        out.append(f'{{"{it.name}", "{stub_class(it)}", {hexv(it.version)}, "{names.get("old", "")}", '
                   f'"{names["new"]}"}},')
    return "\n".join(out) + "\n"
