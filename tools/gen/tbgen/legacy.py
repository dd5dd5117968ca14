"""The legacy procedure table: flat C functions that reach the core through procedure ids.

One TOML file per family (idl/legacy/*.toml) lists each function once: its narrow name,
its procedure id (or a narrow and a wide id), its C prototype with TEXT standing for the
string unit of the form, the failure values, which forms convert and how each argument
is converted, and the core function that implements it where one exists.

Three outputs come from it:
  * `tamberly/legacy_<family>.h`: the public declarations of both forms;
  * `legacy_<family>_forward.cpp`: the forwarders of the API library;
  * `legacy_core_table.cpp`: the core's table entries (id, function, string kind).
"""
import argparse
import os
import re
import sys
import tomllib
from dataclasses import dataclass, field, replace

from .emit import location_table_source

NARROW, WIDE = "char", "TBWChar"
MAX_ID = 817

FAMILY_KEYS = {"name", "header", "core_includes", "prelude", "core_layout"}
FUNCTION_KEYS = {"name", "id", "ids", "kind", "forms", "result", "params", "fail", "conv_fail",
                 "convert", "shape", "order", "core", "core_wide", "core_layout",
                 "gate", "refuse", "before_start", "forwarder", "after"}
# Further keys: `wide_name` (the wide form's name when it is not the name with "W") and
# `also` (more single-form names sharing the row's id, prototype and handling, each with a
# cache of its own).
FUNCTION_KEYS = FUNCTION_KEYS | {"wide_name", "also"}
# `doc`: the header's comment on the function (what it does, its arguments, what it returns
# and who frees what it hands out), above its forms.
FUNCTION_KEYS = FUNCTION_KEYS | {"doc"}
# `objects`: what each object address parameter (`VQSObject *`) is: "out" (the function
# fills it), "inout" (it holds the caller's object) or "list:<count>" (the caller's list of
# objects with its count). Every object the caller hands in (a `VQSObject`, what an in-out
# address holds, a list's entries) is tested for an object of an earlier start first.
FUNCTION_KEYS = FUNCTION_KEYS | {"objects"}
# `records = true`: the function registers the record the caller describes (ZEVRegisterError
# and its kin), so a record without a text that it makes is the caller's, never a refusal of
# a null argument to be named.
FUNCTION_KEYS = FUNCTION_KEYS | {"records"}
# `interfaces`: the interface (its class name) of each object parameter whose methods the
# implementation calls through that object's method tables (a data pool's reads and writes,
# a form node's literal). The forwarder refuses an object of another interface (107, naming
# the form, the argument, the interface and the object's class) before anything is called,
# so no other object's method runs in the slot of the one the implementation means.
FUNCTION_KEYS = FUNCTION_KEYS | {"interfaces"}
OBJECT = "VQSObject"
# Objects handed over as numbers: the flat error-handler functions take their handler so.
ADDRESS_NUMBERS = {("intptr_t", "handler")}
OBJECT_ADDRESS = "VQSObject *"
OBJECT_TREATMENTS = {"out", "inout", "list"}
# The location of a form's refusals of its arguments: this base plus the form's procedure
# id, named by the row's name (by each form's own name where the forms have ids of their
# own), in the generated table `legacy_locations.cpp` of the English bundle.
LOCATION_BASE = 150000
ORDINALS = ["first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth",
            "eleventh", "twelfth"]
PARAM_TREATMENTS = {"in", "in_taken", "out", "optout", "inout", "char", "record4out", "namebuf", "parts"}
# "parts" names the first of five parameters: type, subtype, key list, value list (out
# pointers) and the address of their 16-bit count.
PARTS_SPAN = 5
# Treatments that take a count (':name' of a parameter, ':*name' read after the call, or
# ':result').
COUNTED_TREATMENTS = {"listout", "listin", "entriesin", "callsin"}
RESULT_TREATMENTS = {"new", "held", "char", "copy"}


class LegacyError(Exception):
    def __init__(self, errors):
        super().__init__("\n".join(errors))
        self.errors = errors


@dataclass(frozen=True)
class Param:
    ctype: str   # with TEXT
    name: str


@dataclass(frozen=True)
class Function:
    name: str
    ids: tuple          # (narrow id, wide id); equal when the forms share one
    kind: int           # kind of the shared id (-1 narrow, 0 wide)
    forms: str          # both | narrow
    result: str         # C type with TEXT, or "void"
    params: tuple
    fail: str
    conv_fail: str
    convert: str        # none | wide | narrow | both
    shape: dict = field(hash=False, compare=False)
    order: tuple = ()
    core: str = ""
    core_wide: str = ""
    core_layout: str = "exact"
    # "wide": a narrow implementation (kind -1) is refused with the failure value, nothing
    # registered, whatever the form.
    gate: str = ""
    # A location id: when the procedure's kind is not the form's, a form that does not
    # convert calls nothing, registers the refusal (message 144 at that location) and
    # returns the failure value.
    refuse: int = 0
    # The narrow form's answer while nothing is bound and no global VQX object exists (the
    # system has not started); empty: no such step.
    before_start: str = ""
    # "generated": the forwarders are generated; "hand": they are written by hand beside the
    # generated ones (the header and the core's row are still generated); "none" (false in
    # the table): the API library implements the function itself, declared in its own
    # header, and the row only fills the core's table.
    forwarder: str = "generated"
    # A runtime function called with the result once the implementation has returned (a
    # function without strings only).
    after: str = ""
    wide_name: str = ""
    also: tuple = ()
    doc: str = ""
    # Per `VQSObject *` parameter its treatment ("out", "inout", "list:<count>").
    objects: dict = field(default_factory=dict, hash=False, compare=False)
    records: bool = False
    # Per object parameter whose methods the implementation calls: its interface.
    interfaces: dict = field(default_factory=dict, hash=False, compare=False)

    def object_arguments(self):
        """The objects the caller hands in, in the order of the parameters: (index, name,
        count) with the count parameter's name for a list, "*" for an in-out address and
        "" for an object."""
        found = []
        for i, p in enumerate(self.params):
            if p.ctype == OBJECT:
                found.append((i, p.name, ""))
            elif p.ctype == OBJECT_ADDRESS:
                base, _, count = self.objects.get(p.name, "out").partition(":")
                if base == "list":
                    found.append((i, p.name, count))
                elif base == "inout":
                    found.append((i, p.name, "*"))
        return found

    def pointer_arguments(self):
        """The arguments a caller may leave null, in the order of the parameters: (index,
        name). Objects, and every parameter spelt with a pointer; callbacks are spelt by
        their type's name and are none of them."""
        return [(i, p.name) for i, p in enumerate(self.params)
                if p.ctype == OBJECT or "*" in p.ctype or (p.ctype, p.name) in ADDRESS_NUMBERS]

    def form_names(self):
        if self.forms == "wide":
            return [(self.name + "W", True)]
        names = [(self.name, False)]
        if self.forms == "both":
            names.append((self.wide_name or self.name + "W", True))
        names += [(n, False) for n in self.also]
        return names


@dataclass(frozen=True)
class Family:
    name: str
    header: str
    core_includes: tuple
    prelude: str
    functions: tuple
    source: str


PARAM_RE = re.compile(r"^(.*?)([A-Za-z_][A-Za-z0-9_]*)$")


def parse_param(text):
    m = PARAM_RE.match(text.strip())
    if not m or not m.group(1).strip():
        raise ValueError(f"cannot read parameter '{text}'")
    return Param(m.group(1).strip(), m.group(2))


def load(path):
    """Reads one family file; every problem found is collected into one LegacyError."""
    with open(path, "rb") as f:
        data = tomllib.load(f)
    errors = []
    fam = data.get("family", {})
    for k in set(fam) - FAMILY_KEYS:
        errors.append(f"{path}: [family]: unknown key '{k}'")
    for k in set(data) - {"family", "function"}:
        errors.append(f"{path}: unknown table '{k}'")
    functions = []
    for i, fn in enumerate(data.get("function", [])):
        where = f"{path}: function {fn.get('name', '#' + str(i))}"
        try:
            functions.append(read_function(fn, where, errors, fam.get("core_layout", "exact")))
        except (ValueError, KeyError) as e:
            errors.append(f"{where}: {e}")
    seen = {}
    for fn in functions:
        for n, _ in fn.form_names():
            if n in seen:
                errors.append(f"{path}: '{n}' defined twice")
            seen[n] = fn
    stem = os.path.splitext(os.path.basename(path))[0]
    # The build knows the outputs from the file names alone.
    if fam.get("name", stem) != stem:
        errors.append(f"{path}: [family] name must be the file's name '{stem}'")
    if fam.get("header", f"legacy_{stem}.h") != f"legacy_{stem}.h":
        errors.append(f"{path}: [family] header must be 'legacy_{stem}.h'")
    if errors:
        raise LegacyError(errors)
    return Family(stem, f"legacy_{stem}.h",
                  tuple(fam.get("core_includes", [])), fam.get("prelude", ""),
                  tuple(functions), os.path.basename(path))


def read_function(fn, where, errors, family_layout="exact"):
    for k in set(fn) - FUNCTION_KEYS:
        errors.append(f"{where}: unknown key '{k}'")
    name = fn["name"]
    if "ids" in fn and fn.get("forms", "both") != "both":
        errors.append(f"{where}: 'ids' needs both forms")
    if "ids" in fn:
        ids = tuple(fn["ids"])
        if len(ids) != 2:
            raise ValueError("'ids' takes a narrow and a wide id")
        kind = -1
    else:
        ids = (fn["id"], fn["id"])
        kind = {"narrow": -1, "wide": 0}[fn.get("kind", "narrow")]
    for i in ids:
        if not 0 <= i <= MAX_ID:
            errors.append(f"{where}: id {i} outside 0 to {MAX_ID}")
    params = tuple(parse_param(p) for p in fn.get("params", []))
    names = [p.name for p in params]
    result = fn.get("result", "void")
    fail = fn.get("fail", "")
    if result != "void" and not fail:
        errors.append(f"{where}: a function with a result needs 'fail'")
    convert = fn.get("convert", "none")
    if convert not in ("none", "wide", "narrow", "both"):
        errors.append(f"{where}: unknown convert '{convert}'")
    forms = fn.get("forms", "both")
    if forms not in ("both", "narrow", "wide"):
        errors.append(f"{where}: unknown forms '{forms}'")
    shape = dict(fn.get("shape", {}))
    if convert != "none" and not shape:
        errors.append(f"{where}: a converting function needs a 'shape'")
    if convert == "none" and shape:
        errors.append(f"{where}: a 'shape' without 'convert'")
    if "ids" in fn and convert in ("narrow", "both"):
        errors.append(f"{where}: a narrow form with an id of its own never converts")
    for key, how in shape.items():
        if key == "result":
            if how not in RESULT_TREATMENTS:
                errors.append(f"{where}: unknown result treatment '{how}'")
            elif "TEXT" not in result:
                errors.append(f"{where}: result treatment for a result without text")
            continue
        if key not in names:
            errors.append(f"{where}: shape names no parameter '{key}'")
            continue
        base, _, ref = how.partition(":")
        if base in COUNTED_TREATMENTS:
            if not ref:
                errors.append(f"{where}: '{how}' needs its count (':result', ':name' or ':*name')")
            elif ref != "result" and ref.lstrip("*") not in names:
                errors.append(f"{where}: '{how}' names no parameter '{ref.lstrip('*')}'")
            elif base != "listout" and (ref == "result" or ref.startswith("*")):
                errors.append(f"{where}: an in list takes its count from a parameter")
        elif how not in PARAM_TREATMENTS:
            errors.append(f"{where}: unknown treatment '{how}'")
        elif how == "parts" and names.index(key) + PARTS_SPAN > len(names):
            errors.append(f"{where}: 'parts' needs the four parameters after '{key}'")
        ptype = params[names.index(key)].ctype
        if "TEXT" not in ptype and KIND_MARK not in ptype:
            errors.append(f"{where}: '{key}' holds no text")
    order = tuple(fn.get("order", []))
    for o in order:
        if o not in shape:
            errors.append(f"{where}: order names '{o}', which the shape does not")
    gate = fn.get("gate", "")
    if gate not in ("", "wide"):
        errors.append(f"{where}: unknown gate '{gate}'")
    refuse = fn.get("refuse", 0)
    if refuse and convert == "both":
        errors.append(f"{where}: a refusing function needs a form that does not convert")
    before_start = str(fn.get("before_start", ""))
    if before_start and forms == "wide":
        errors.append(f"{where}: 'before_start' is a step of the narrow form")
    layout = fn.get("core_layout", family_layout)
    if layout not in ("exact", "layout"):
        errors.append(f"{where}: unknown core_layout '{layout}'")
    if fn.get("after") and (convert != "none" or result == "void"):
        errors.append(f"{where}: 'after' needs a result and no conversion")
    given = fn.get("forwarder", True)
    forwarder = ("generated" if given is True else "none" if given is False
                 else "hand" if given == "hand" else "")
    if not forwarder:
        errors.append(f"{where}: unknown forwarder {given!r}: it is true or false, or \"hand\"")
        forwarder = "generated"
    return with_extras(Function(name, ids, kind, forms, result, params, fail, fn.get("conv_fail", fail),
                                convert, shape, order, fn.get("core", ""), fn.get("core_wide", ""),
                                layout, gate, refuse, before_start, forwarder, fn.get("after", "")),
                       fn, where, errors)


def with_extras(func, fn, where, errors):
    """The row's further names."""
    wide_name = fn.get("wide_name", "")
    if wide_name and func.forms != "both":
        errors.append(f"{where}: 'wide_name' for a function without a wide form")
    also = tuple(fn.get("also", []))
    if also and func.forms != "narrow":
        errors.append(f"{where}: 'also' names further forms of a single-form function")
    doc = fn.get("doc", "")
    if not isinstance(doc, str):
        errors.append(f"{where}: 'doc' is a text")
        doc = ""
    objects = dict(fn.get("objects", {}))
    names = [p.name for p in func.params]
    for p in func.params:
        if p.ctype == OBJECT_ADDRESS and p.name not in objects:
            errors.append(f"{where}: 'objects' must say what '{p.name}' is (out, inout or list:<count>)")
    for key, how in objects.items():
        base, _, count = how.partition(":")
        if key not in names or func.params[names.index(key)].ctype != OBJECT_ADDRESS:
            errors.append(f"{where}: 'objects' names no parameter '{key}' of the type {OBJECT_ADDRESS}")
        elif base not in OBJECT_TREATMENTS or (base == "list") != bool(count):
            errors.append(f"{where}: unknown object treatment '{how}'")
        elif base == "list" and count not in names:
            errors.append(f"{where}: '{how}' names no parameter '{count}'")
    records = fn.get("records", False)
    if not isinstance(records, bool):
        errors.append(f"{where}: 'records' is true or false")
        records = False
    interfaces = dict(fn.get("interfaces", {}))
    for key, iface in interfaces.items():
        if key not in names or func.params[names.index(key)].ctype != OBJECT:
            errors.append(f"{where}: 'interfaces' names no parameter '{key}' of the type {OBJECT}")
        elif not isinstance(iface, str) or not re.fullmatch(r"[A-Za-z_][\w.]*", iface):
            errors.append(f"{where}: 'interfaces' gives '{key}' no class name")
    if not (wide_name or also or doc or objects or records or interfaces):
        return func
    return replace(func, wide_name=wide_name, also=also, doc=doc, objects=objects, records=records,
                   interfaces=interfaces)


def argument_place(i):
    """How the C function counts the parameter at index i: "its third argument"."""
    return f"its {ORDINALS[i]} argument" if i < len(ORDINALS) else f"its argument {i + 1}"


def location(fn, wide):
    """The location of a form's refusals of its arguments."""
    return LOCATION_BASE + fn.ids[1 if wide else 0]


def location_rows(families):
    """(location, name) of every form that refuses an object argument, sorted."""
    rows = {}
    for fam in families:
        for fn in fam.functions:
            if fn.forwarder != "generated" or not (fn.object_arguments() or fn.pointer_arguments()):
                continue
            for name, wide in fn.form_names():
                loc = location(fn, wide)
                # A shared id is named by the row's name; ids of their own by each form's.
                rows.setdefault(loc, name if fn.ids[0] != fn.ids[1] else fn.name)
    return sorted(rows.items())


def check_ids(families):
    """An id belongs to one function form; shared ids need the same prototype."""
    errors = []
    owner = {}
    defined = {}
    for fam in families:
        for fn in fam.functions:
            for n, _ in fn.form_names():
                if n in defined:
                    errors.append(f"{fam.source}: '{n}' already defined in {defined[n]}")
                defined[n] = fam.source
    for fam in families:
        for fn in fam.functions:
            for i in set(fn.ids):
                if i in owner and owner[i] != fn.name:
                    errors.append(f"{fam.source}: id {i} of {fn.name} already used by {owner[i]}")
                owner[i] = fn.name
    if errors:
        raise LegacyError(errors)


# ---------------------------------------------------------------- C spelling

# A type name followed by the mark has a narrow and a wide spelling (a record or callback
# that carries text): `VQSClassEntry$W` is `VQSClassEntry` in the narrow form and
# `VQSClassEntryW` in the wide form.
KIND_MARK = "$W"


def spell(ctype, unit):
    ctype = ctype.replace(KIND_MARK, "W" if unit == WIDE else "")
    return re.sub(r"\bTEXT\b", unit, ctype)


def join_type(ctype, name):
    return f"{ctype}{name}" if ctype.endswith("*") else f"{ctype} {name}"


def prototype(fn, unit, name):
    params = ", ".join(join_type(spell(p.ctype, unit), p.name) for p in fn.params) or "void"
    result = spell(fn.result, unit)
    return f"{join_type(result, name)}({params})" if result.endswith("*") else f"{result} {name}({params})"


def fn_pointer(fn, unit):
    params = ", ".join(spell(p.ctype, unit) for p in fn.params)
    return f"{spell(fn.result, unit)} (*)({params})"


def other(unit):
    return WIDE if unit == NARROW else NARROW


def header_name(fam):
    return f"tamberly/{fam.header}"


def doc_comment(fn, name=None, text=None):
    """The function's comment from its `doc` (or a further name's `text`), in lines of at
    most 92 columns."""
    lines, line = [], "/* " + (name or fn.name) + ":"
    for word in (text if text is not None else fn.doc).split():
        if len(line) + 1 + len(word) > 92:
            lines.append(line)
            line = " *"
        line += " " + word
    lines.append(line)
    lines.append(" */")
    return lines


def java_package(name):
    """The Java package of a native's JNI name ("Java_com_Tamberly_VOD_x": com.Tamberly)."""
    parts = name.split("_")
    return ".".join(parts[1:3]) if name.startswith("Java_") and len(parts) > 3 else ""


def also_text(fn, name):
    """What a further name of a row says: the row's function under a name of its own (the
    native of the same method in the other Java package)."""
    package = java_package(name)
    if package:
        return f"the native of the same method of the package {package}; it does what {fn.name} above does"
    return f"the same function as {fn.name} above"


def emit_header(fam):
    guard = "TAMBERLY_GEN_" + re.sub(r"\W", "_", fam.header).upper()
    out = [f"/* generated from legacy/{fam.source} — do not edit */",
           f"/* Flat legacy functions of the {fam.name} family. */",
           f"#ifndef {guard}", f"#define {guard}", "",
           '#include "tamberly/tb_export.h"', ""]
    if fam.prelude.strip():
        out += [fam.prelude.strip(), ""]
    out.append("TB_BEGIN_DECLS")
    out.append("")
    for fn in fam.functions:
        if fn.forwarder == "none":
            continue
        if fn.doc:
            out += doc_comment(fn)
        for name, wide in fn.form_names():
            pid = fn.ids[1 if wide else 0]
            if name in fn.also:
                out += doc_comment(fn, name, also_text(fn, name))
            out.append(f"/* {name} procedure {pid} */")
            out.append(f"TB_API {prototype(fn, WIDE if wide else NARROW, name)};")
    out += ["", "TB_END_DECLS", "", "#endif", ""]
    return "\n".join(out)


# ---------------------------------------------------------------- forwarders

def converts(fn, wide):
    return fn.convert == "both" or fn.convert == ("wide" if wide else "narrow")


def is_java_native(fn, name):
    """A native method of a Java class (a JNI entry the VM binds by name), not a glue function."""
    return name.startswith("Java_") and fn.params and fn.params[0].name == "env"


def emit_forwarder(fn, name, wide, slot, fam):
    unit = WIDE if wide else NARROW
    own_kind = 0 if wide else -1
    pid = fn.ids[1 if wide else 0]
    void = fn.result == "void"
    fail = "" if void else f" {fn.fail}"
    cfail = "" if void else f" {fn.conv_fail}"
    args = ", ".join(p.name for p in fn.params)
    out = [f"// {name} procedure {pid}",
           f"extern \"C\" TB_API {prototype(fn, unit, name)} {{"]
    # Every object the caller hands in, in the order of the parameters, before anything
    # reads one: an object that ended with ShutdownVQS is refused (107, naming the form and
    # the argument), since its class records are gone.
    loc = location(fn, wide)
    for i, pname, count in fn.object_arguments():
        which = f"{pname} ({argument_place(i)})"
        if count == "*":
            test = f'::tb::legacy::earlier_refused("{name}", {loc}, {pname} ? *{pname} : nullptr, "{which}")'
        elif count:
            test = (f'::tb::legacy::earlier_list_refused("{name}", {loc}, {pname}, '
                    f'static_cast<int32_t>({count}), "{which}")')
        else:
            test = f'::tb::legacy::earlier_refused("{name}", {loc}, {pname}, "{which}")'
        out.append(f"    if ({test}) return{fail};")
    # Then each object whose methods the implementation calls, of the interface it needs:
    # an object of another interface would have its own method run in the slot of the one
    # meant (107, naming the form, the argument, the interface and the object's class).
    for i, pname, count in fn.object_arguments():
        if count or pname not in fn.interfaces:
            continue
        iface = fn.interfaces[pname]
        which = f"{pname} ({argument_place(i)})"
        out.append(f'    if (::tb::legacy::interface_refused("{name}", {loc}, {pname}, u"{iface}", "{iface}", '
                   f'"{which}")) return{fail};')
    pointers = fn.pointer_arguments()
    if pointers and not fn.records and not is_java_native(fn, name):
        # A null argument that the implementation refuses without a text (a bare "Invalid
        # Parameters.") is named: the refusal is recorded again with "<form>: the <argument>
        # (its <ordinal> argument) is null" at the form's location. No null: nothing is read.
        which = "".join(f'!{pname} ? "{pname} ({argument_place(i)})" : ' for i, pname in pointers)
        out.append(f'    const ::tb::legacy::NullNamer null_("{name}", {loc}, {which}nullptr);')
    if fn.before_start and not wide:
        # A system that has not started answers without a fetch (and without its report).
        out.append(f"    if (!::tb::legacy::bound(g_cache[{slot}]) && !::tb::legacy::global_vqx_quiet()) "
                   f"return {fn.before_start};")
    if is_java_native(fn, name):
        # A Java native called before the system has started throws the reason into Java
        # (an IllegalStateException, as a failed start-up does) instead of answering null.
        out.append(f"    if (!::tb::legacy::bound(g_cache[{slot}]) && !::tb::legacy::global_vqx_quiet()) {{")
        out.append("        ::tb::capi::stub::StubThrowNotStarted(env);")
        out.append(f"        return{fail};")
        out.append("    }")
    out += ["    int32_t kind_ = -1;",
            f"    VQSProc proc_ = ::tb::legacy::bind(g_cache[{slot}], {pid}, kind_);",
            f"    if (!proc_) return{fail};"]
    if fn.gate == "wide":
        out.append(f"    if (kind_ == -1) return{fail};")
    if fn.refuse and not converts(fn, wide):
        out.append(f"    if (kind_ != {own_kind}) {{")
        out.append(f"        ::tb::legacy::refuse({fn.refuse});")
        out.append(f"        return{fail};")
        out.append("    }")
    direct = f"reinterpret_cast<{fn_pointer(fn, unit)}>(proc_)({args})"
    if not converts(fn, wide):
        out.append(f"    (void)kind_;")
        if fn.after:
            out.append(f"    {spell(fn.result, unit)} r_ = {direct};")
            out.append(f"    {fn.after}(r_);")
            out.append("    return r_;")
        else:
            out.append(f"    return {direct};" if not void else f"    {direct};")
        out.append("}")
        return out
    if fn.shape.get("result") == "copy":
        # The caller owns what the form returns: a copy also when the kinds agree.
        dup = "cp_strdupW" if wide else "cp_strdupA"
        out.append(f"    if (kind_ == {own_kind}) {{")
        out.append(f"        const {unit} *d_ = {direct};")
        out.append(f"        return d_ ? {dup}(d_) : nullptr;")
        out.append("    }")
    else:
        out.append(f"    if (kind_ == {own_kind}) return {direct};")
    u = unit
    o = other(unit)
    pnames = [p.name for p in fn.params]
    shaped = [n for n in pnames if n in fn.shape]
    order = list(fn.order) + [n for n in shaped if n not in fn.order]
    call_args = []
    parts = {}
    for i, p in enumerate(fn.params):
        if fn.shape.get(p.name) == "parts":
            group = [q.name for q in fn.params[i:i + PARTS_SPAN]]
            for q, part in zip(group, ("type()", "subtype()", "keys()", "values()")):
                parts[q] = f"c_{p.name}.{part}"
    for p in fn.params:
        how = fn.shape.get(p.name, "")
        base = how.partition(":")[0]
        if p.name in parts:
            call_args.append(parts[p.name])
        elif base in ("in", "in_taken", "char", "listin", "entriesin", "callsin"):
            call_args.append(f"c_{p.name}.get()")
        elif base in ("out", "optout", "inout", "listout", "record4out", "namebuf"):
            call_args.append(f"c_{p.name}.addr()")
        elif KIND_MARK in p.ctype:
            # A callback of the caller's kind handed on unchanged under the procedure's spelling.
            call_args.append(f"reinterpret_cast<{spell(p.ctype, o)}>({p.name})")
        else:
            call_args.append(p.name)
    held = fn.shape.get("result") == "held"
    if held:
        out.append(f"    static thread_local ::tb::legacy::Held<{u}> held_;")
        out.append("    held_.clear();")
    for n in order:
        how = fn.shape[n]
        base, _, ref = how.partition(":")
        if base == "in" or base == "in_taken":
            out.append(f"    ::tb::legacy::InText<{u}> c_{n}({n});")
        elif base == "char":
            out.append(f"    ::tb::legacy::CharIn<{u}> c_{n}({n});")
        elif base == "out":
            out.append(f"    ::tb::legacy::OutText<{u}> c_{n}({n}, false);")
        elif base == "optout":
            out.append(f"    ::tb::legacy::OutText<{u}> c_{n}({n}, true);")
        elif base == "inout":
            out.append(f"    ::tb::legacy::InOutText<{u}> c_{n}({n});")
        elif base == "listin":
            out.append(f"    ::tb::legacy::ListIn<{u}> c_{n}({n}, static_cast<int32_t>({ref}));")
        elif base == "entriesin":
            record = entry_record(fn, n)
            out.append(f"    ::tb::legacy::EntriesIn<{u}, {spell(record, unit)}, {spell(record, o)}> "
                       f"c_{n}({n}, static_cast<int32_t>({ref}));")
        elif base == "callsin":
            record = entry_record(fn, n)
            out.append(f"    ::tb::legacy::CallsIn<{u}, {spell(record, unit)}, {spell(record, o)}> "
                       f"c_{n}({n}, static_cast<int32_t>({ref}));")
        elif base == "listout":
            out.append(f"    ::tb::legacy::ListOut<{u}> c_{n}({n});")
        elif base == "record4out":
            out.append(f"    ::tb::legacy::RecordOut<{u}> c_{n}({n});")
        elif base == "namebuf":
            out.append(f"    ::tb::legacy::NameBuffer<{u}> c_{n}({n});")
        elif base == "parts":
            i = pnames.index(n)
            group = ", ".join(pnames[i:i + PARTS_SPAN])
            out.append(f"    ::tb::legacy::MimeParts<{u}> c_{n}({group});")
        if base in ("in", "in_taken", "char", "inout", "listin", "entriesin", "callsin"):
            out.append(f"    if (!c_{n}.ok()) return{cfail};")
    call = f"reinterpret_cast<{fn_pointer(fn, o)}>(proc_)({', '.join(call_args)})"
    if void:
        out.append(f"    {call};")
    else:
        out.append(f"    {spell(fn.result, o)} r_ = {call};")
    for n in order:
        if fn.shape[n] == "in_taken":
            out.append(f"    c_{n}.release();")
    res = fn.shape.get("result")
    ret = "r_"
    if res == "new":
        out.append(f"    {u} *t_ = ::tb::legacy::new_result<{u}>(r_);")
        out.append(f"    if (!t_ && r_) return{cfail};")
        ret = "t_"
    elif res == "held":
        out.append(f"    if (!held_.take(r_)) return{cfail};")
        ret = "held_.get()"
    elif res == "copy":
        # The implementation keeps its text; the caller gets a new converted copy.
        out.append(f"    {u} *t_ = nullptr;")
        out.append(f"    if (::tb::legacy::convert(static_cast<const {o} *>(r_), &t_) != 0) return{cfail};")
        ret = "t_"
    elif res == "char":
        out.append(f"    {u} t_ = 0;")
        out.append(f"    if (::tb::legacy::convert_char(r_, &t_) != 0) return{cfail};")
        ret = "t_"
    for p in fn.params:
        how = fn.shape.get(p.name, "")
        base, _, ref = how.partition(":")
        if base in ("out", "optout", "inout", "namebuf", "parts"):
            out.append(f"    if (!c_{p.name}.finish()) return{cfail};")
    for p in fn.params:
        how = fn.shape.get(p.name, "")
        base, _, ref = how.partition(":")
        if base == "listout":
            count = ("static_cast<int32_t>(r_)" if ref == "result" else
                     f"({ref[1:]} ? static_cast<int32_t>(*{ref[1:]}) : 0)" if ref.startswith("*")
                     else f"static_cast<int32_t>({ref})")
            out.append(f"    if (!c_{p.name}.finish({count})) return{cfail};")
        elif base == "record4out":
            out.append(f"    if (!c_{p.name}.finish()) return{cfail};")
    out.append(f"    return {ret};" if not void else "    return;")
    out.append("}")
    return out


def entry_record(fn, name):
    """The record type (with its kind mark) of an entries-in parameter."""
    ctype = next(p.ctype for p in fn.params if p.name == name)
    m = re.search(r"(\w+)" + re.escape(KIND_MARK), ctype)
    if not m:
        raise LegacyError([f"{fn.name}: entries '{name}' need a record type with '{KIND_MARK}'"])
    return m.group(1) + KIND_MARK


def emit_forwarders(fam):
    forms = [(fn, name, wide) for fn in fam.functions if fn.forwarder == "generated"
             for name, wide in fn.form_names()]
    out = [f"// generated from legacy/{fam.source} — do not edit",
           f"// Forwarders of the {fam.name} family: each binds its procedure on first use and",
           "// then calls it, converting strings where the procedure takes the other kind.",
           f'#include "{header_name(fam)}"', "",
           '#include "capiruntime/legacy/legacy_rt.h"', ""]
    if any(is_java_native(fn, name) for fn, name, _ in forms):
        out += ["namespace tb::capi::stub {",
                "// Throws java.lang.IllegalStateException: the system has not been started.",
                "void StubThrowNotStarted(JNIEnv *env);",
                "} // namespace tb::capi::stub", ""]
    out += ["namespace {",
           f"::tb::legacy::Cache g_cache[{len(forms)}];",
           f"const bool g_registered = ::tb::legacy::register_caches(g_cache, {len(forms)});",
           "} // namespace", ""]
    for slot, (fn, name, wide) in enumerate(forms):
        out += emit_forwarder(fn, name, wide, slot, fam)
        out.append("")
    return "\n".join(out)


# ---------------------------------------------------------------- core table

def core_entries(families):
    """(id, function or '', kind, prototype) for every id of the families, sorted."""
    rows = {}
    for fam in families:
        for fn in fam.functions:
            if fn.ids[0] == fn.ids[1]:
                unit = NARROW if fn.kind == -1 else WIDE
                rows[fn.ids[0]] = (fn.core, fn.kind, fn, unit)
            else:
                rows[fn.ids[0]] = (fn.core, -1, fn, NARROW)
                rows[fn.ids[1]] = (fn.core_wide, 0, fn, WIDE)
    return [(i,) + rows[i] for i in sorted(rows)]


def emit_core_table(families):
    out = ["// generated from the legacy tables — do not edit",
           "// The core's procedure table as built: every id with its string kind, and the",
           "// core function of the ids whose function exists.",
           '#include "startup/procedure_table.h"', ""]
    for fam in families:
        out.append(f'#include "{header_name(fam)}"')
    includes = sorted({inc for fam in families for inc in fam.core_includes})
    for inc in includes:
        out.append(f'#include "{inc}"')
    out += ["", "namespace tb::core {", "",
            "const LegacyProcedure kLegacyProcedures[] = {"]
    rows = core_entries(families)
    for pid, core, kind, fn, unit in rows:
        if core:
            if fn.core_layout == "exact":
                addr = f"reinterpret_cast<VQSProc>(static_cast<{fn_pointer(fn, unit)}>(&{core}))"
            else:
                addr = f"reinterpret_cast<VQSProc>(&{core})"
        else:
            addr = "nullptr"
        out.append(f"    {{{pid}, {addr}, {kind}}}, // {fn.name}{'W' if unit == WIDE and fn.ids[0] != fn.ids[1] else ''}")
    out += ["};", f"const int32_t kLegacyProcedureCount = {len(rows)};", "",
            "} // namespace tb::core", ""]
    return "\n".join(out)


def emit_locations(families):
    """The table of the forwarders' locations with their names, in the layout of the
    interface families' location tables, for the English bundle."""
    head = ["// generated from the legacy tables — do not edit",
            "// Locations of the legacy forwarders' refusals of their arguments, with their names."]
    return location_table_source(head, "legacy_locations.h", "legacy", location_rows(families))


LOCATIONS_HEADER = """// generated from the legacy tables — do not edit
// Location ids of the legacy forwarders with their names.
#ifndef TAMBERLY_GEN_LEGACY_LOCATIONS_H
#define TAMBERLY_GEN_LEGACY_LOCATIONS_H

#include <cstddef>
#include <cstdint>

namespace tb::gen::legacy {

struct LocationName {
    int32_t id;
    const char *name;
};

// Sorted by id.
extern const LocationName kLocations[];
extern const size_t kLocationCount;

// The name of an id, or null.
const char *location_name(int32_t id);

} // namespace tb::gen::legacy

#endif
"""


def outputs(families, mode):
    files = {}
    for fam in families:
        files[header_name(fam)] = emit_header(fam)
        if mode == "capi":
            files[f"legacy_{fam.name}_forward.cpp"] = emit_forwarders(fam)
    if mode == "capi":
        files["legacy_locations.h"] = LOCATIONS_HEADER
        files["legacy_locations.cpp"] = emit_locations(families)
    if mode == "core":
        files["legacy_core_table.cpp"] = emit_core_table(families)
    return dict(sorted(files.items()))


def write_changed(out_dir, files):
    for name, text in files.items():
        path = os.path.join(out_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = text.encode("utf-8")
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        except FileNotFoundError:
            pass
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="tbgen legacy",
                                 description="Generate the legacy forwarders or the core's table.")
    ap.add_argument("--mode", choices=("capi", "core"), required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--list", action="store_true", help="print the files it would write")
    ap.add_argument("tables", nargs="+")
    a = ap.parse_args(argv)
    try:
        families = [load(p) for p in sorted(a.tables)]
        check_ids(families)
    except LegacyError as e:
        for line in e.errors:
            print(line, file=sys.stderr)
        return 1
    files = outputs(families, a.mode)
    if a.list:
        print("\n".join(files))
        return 0
    write_changed(a.out, files)
    return 0
