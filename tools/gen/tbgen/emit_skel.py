"""The "skel" output: an interface declared to the object system as an abstract class.

Per interface, `<I>_skel.cpp` holds the registration function `VQS_<I>_RegisterClass`
(class values, a one-level method table of default bodies, the method-name map in slot
order, the registered flag) and one default body `VQS_<I>_<Method>` per method with the
slot's full wide prototype. A default body refuses a null object or a null required out
parameter (message 107), otherwise writes every out parameter's preset and reports the
method as unimplemented (message 144); both under the method's implementation id, and
both fail with -1. `<set>_skels.h` declares them all. The behaviour lives in the
hand-written templates of "capiruntime/skel/skel_frame.h"; the bodies only hand them their values.
A method's `skel_body` may instead ask for a body that presets and succeeds ("succeed"),
or one that the declaring module writes ("hand": declared here, defined there);
`skel_defaults` and `skel_optional` give the default body presets and optional outs of
its own where they differ from the C functions'.

Also here: the public header and the empty stub source of an interface declared with
`c_functions = false` (slots and tables, but no exported C function yet)."""
from . import emit

ROOT_VERSION = 0x02011300


def _w(text):
    return f'u"{text}"'


def _split_slot(given):
    """"<result>(<parameters>)" -> (result, [(spelling, name)])."""
    ret, rest = given.split("(", 1)
    rest = rest[:-1].strip()
    params = []
    if rest and rest != "void":
        for part in rest.split(","):
            part = part.strip()
            cut = max(part.rfind(" "), part.rfind("*"))
            params.append((part[:cut + 1], part[cut + 1:]))
    return ret.strip(), params


def _outs(m, it):
    """(C name, C pointee type, preset, optional) of every out parameter, lists as two.
    An out parameter named in the method's `optional_outs` (C names, a list's count
    included) may be null; every other one is required."""
    spelled = dict((n, s) for s, n in emit.c_params(m, it, True))
    optional = set(getattr(m, "optional_outs", ())) | set(getattr(m, "skel_optional", ()))
    presets = dict(getattr(m, "skel_defaults", ()))
    outs = []
    for p in m.params:
        if p.direction != "out":
            continue
        pointee = spelled[p.name].strip()[:-1].strip()
        if p.sequence:
            outs.append((p.name, pointee, "nullptr", p.name in optional))
            outs.append((p.name + "Count", "int32_t", "0", p.name + "Count" in optional))
        elif p.type.text:
            outs.append((p.name, pointee, "nullptr", p.name in optional))
        else:
            outs.append((p.name, pointee, presets.get(p.name, p.default), p.name in optional))
    return outs


def body_prototype(m, it, named=True):
    """The default body's prototype: the slot's wide prototype with the object first.
    Only the object and the out parameters are named (the body reads nothing else)."""
    if m.slot_w:
        ret, params = _split_slot(m.slot_w)
    else:
        ret, params = emit.slot_ret_c(m, it), emit.c_params(m, it, True)
    outs = {o[0] for o in _outs(m, it)}
    spelled = [("VQSObject ", "object")]
    spelled += [(s, n if (named and n in outs) else "") for s, n in params]
    args = ", ".join((s + n).strip() if n else s.strip() for s, n in spelled)
    return ret, f"VQS_{it.name}_{m.name}({args})"


def _body(m, it):
    ret, proto = body_prototype(m, it)
    if m.skel_body == "hand":
        return [f"// {it.name}.{m.name} id {m.impl_id}: written by hand where the interface is declared.",
                f"{ret} {proto};"]
    lines = [f"// {it.name}.{m.name} id {m.impl_id}", f"{ret} {proto} {{"]
    outs = [f"tb::skel::out<{t}>({n}, static_cast<{t}>({v}), {'false' if opt else 'true'})"
            for n, t, v, opt in _outs(m, it)]
    args = "".join(", " + o for o in outs)
    frame = "preset_only" if m.skel_body == "succeed" else "unimplemented"
    lines.append(f"    return tb::skel::{frame}<{ret}>(kSource, {m.impl_id}, object{args});")
    lines.append("}")
    return lines


def _versions(interfaces):
    return {it.class_name: it.version for it in interfaces}


def skel_source(it, versions):
    n = it.name
    if not it.skel:
        return "\n".join([emit.banner(it.file).rstrip("\n"),
                          f"// {it.class_name} is declared by hand where it is implemented; nothing here.", ""])
    out = [emit.banner(it.file).rstrip("\n"),
           f"// Declaration of {it.class_name}: its registration and default bodies.",
           "#include <type_traits>", "",
           f'#include "{n}_impl.h"', '#include "capiruntime/skel/skel_frame.h"']
    # The helpers in a namespace of the unit's own, as in the stubs (batched compilation).
    ns = emit.stub_namespace(n, "skel")
    out += ["", f"namespace {ns} {{", "namespace {", "",
            f'constexpr const char16_t *kSource = u"gen_c/skels/{n}_skel";',
            "tb::skel::Registration g_registration;", "", "} // namespace", f"}} // namespace {ns}", "",
            'extern "C" {', ""]
    for m in it.methods:
        out += _body(m, it)
        if not m.slot_w:
            out.append(f"static_assert(std::is_same_v<decltype(&VQS_{n}_{m.name}), {n}_{m.name}_SlotW>,")
            out.append(f'              "the default body has the slot\'s prototype");')
        out.append("")
    base_version = versions.get(it.base, ROOT_VERSION)
    out.append(f"// {it.name} RegisterClass id {it.base_id + 1}")
    out.append(f"int32_t VQS_{n}_RegisterClass(void) {{")
    if it.methods:
        out.append("    static const VQSProc kSlots[] = {")
        out += [f"        reinterpret_cast<VQSProc>(&VQS_{n}_{m.name})," for m in it.methods]
        out.append("    };")
        out.append("    static const char16_t *const kNames[] = {")
        out += [f"        {_w(m.name)}," for m in it.methods]
        out.append("    };")
        slots, names = "kSlots", "kNames"
    else:
        # A marker interface: no slots, and the one empty name that means no names.
        out.append('    static const char16_t *const kNames[] = {u""};')
        slots, names = "nullptr", "kNames"
    out.append("    static constexpr tb::skel::Declaration kDeclaration{")
    out.append(f"        kSource, {_w(it.class_name)}, {emit.hexv(it.version)}, {emit.hexv(it.min_version)},")
    out.append(f"        {_w(it.base)}, {emit.hexv(base_version)}, {it.level + 1}, {it.base_id + 1},")
    out.append(f"        {slots}, {len(it.methods)}, {names}, {max(len(it.methods), 1)}}};")
    out.append("    return tb::skel::register_declaration(kDeclaration, g_registration);")
    out.append("}")
    out += ["", '} // extern "C"', ""]
    return "\n".join(emit.scoped_bodies(out, ns))


def skels_header(set_name, interfaces, sources):
    g = f"TAMBERLY_GEN_{set_name.upper()}_SKELS_H"
    out = [emit.banner(", ".join(sources), "/*").rstrip("\n") + " */",
           "/* Registration functions and default bodies of the declared interfaces. */",
           f"#ifndef {g}", f"#define {g}", "", '#include "tamberly/vqs_object.h"', "",
           "TB_BEGIN_DECLS", ""]
    for it in interfaces:
        if not it.skel:
            continue
        out.append(f"/* {it.class_name} */")
        out.append(f"int32_t VQS_{it.name}_RegisterClass(void);")
        for m in it.methods:
            ret, proto = body_prototype(m, it)
            out.append(f"{ret} {proto};")
        out.append("")
    out += ["TB_END_DECLS", "", "#endif", ""]
    return "\n".join(out)


def skel_outputs(interfaces, set_name, sources, only=None, bases=()):
    """An interface marked `skel = false` (declared by hand by its module, or not at all)
    gets an empty `<I>_skel.cpp`, so that every interface has the same outputs. `bases`
    are the resolved interfaces of other sets that these derive from: a declaration on one
    of them names the base's own version (`FormParser` on `GenericInterface` 1.1)."""
    versions = _versions(list(bases) + list(interfaces))
    files = {}
    for it in interfaces:
        if only and it.name != only:
            continue
        files[f"{it.name}_skel.cpp"] = skel_source(it, versions)
    if not only:
        files[f"{set_name}_skels.h"] = skels_header(set_name, interfaces, sources)
    return dict(sorted(files.items()))


# ---- interfaces declared without C functions ----

def declared_header(it):
    g = f"TAMBERLY_GEN_{it.name.upper()}_H"
    return "\n".join([emit.banner(it.file, "/*").rstrip("\n") + " */",
                      f"/* {it.class_name}: declared; its C functions are not exported yet. */",
                      f"#ifndef {g}", f"#define {g}", "",
                      '#include "tamberly/tb_export.h"', '#include "tamberly/vqs_object.h"', "",
                      "#endif", ""])


def declared_stub(it):
    return "\n".join([emit.banner(it.file).rstrip("\n"),
                      f"// {it.class_name} has no C functions yet: nothing to compile.", ""])
