"""Load the definitions (closed vocabulary) and resolve them into model records.

Every problem is collected as "file:line: message" and reported together; nothing is
emitted while one remains.
"""
import dataclasses
import os
import re
import tomllib

from . import model
from .types import DIRECTIONS, LETTERS, TYPES

ROOT_CLASS = "com.vexo.VQSObject"
ROOT_ALIAS = "com.Tamberly.VQSObject"

PROFILE_KEYS = {"status_width", "boolean_width", "installer_width", "byproc_textless",
                "hook", "refusal", "base_installer", "short_preset", "list_count",
                "impl_status_width", "slot_status_width", "null_list", "boolean_true",
                "byproc_char"}
REFUSAL_KEYS = {"location", "message"}
INTERFACE_KEYS = {"name", "class", "class_new", "installer_name", "c_prefix", "version",
                  "min_version", "base", "base_id", "profile", "singleton", "slots",
                  "c_functions", "skel", "chain", "translator", "java_class",
                  "release_order", "jni", "doc", "out_objects", "includes", "unimplemented"}
INTERFACE_REQUIRED = ("name", "class", "version", "min_version", "base", "base_id",
                      "profile", "singleton")
METHOD_KEYS = {"name", "java", "c_name", "sig", "params", "result", "since", "missing",
               "hook", "id", "continue_block", "defaults", "singleton_form", "refusal",
               "status_width", "missing_defaults", "by_name", "hand", "slot",
               "optional_outs", "continue_at", "required", "singleton_style", "kept",
               "skel_body", "skel_defaults", "skel_optional",
               "destroy_outs", "translator", "java_old", "jni", "java_int",
               "java_boolean", "doc", "doc_args", "doc_returns", "owns", "unimplemented",
               "unimplemented_message", "any_objects", "null_lists"}
METHOD_REQUIRED = ("name", "sig", "params", "result", "since")
FILE_KEYS = {"interface", "method"}
# Names the generated functions use for their own arguments.
RESERVED = {"object", "proc", "callerKind", "procKind"}
SINGLETON_STYLES = ("none", "object", "cached", "uncached", "lookup")
# Styles whose plain forms may find the singleton themselves.
SELF_STYLES = ("cached", "uncached", "lookup")
MISSING = ("error", "succeed", "fail-silent")


class DefinitionError(Exception):
    def __init__(self, errors):
        super().__init__("\n".join(errors))
        self.errors = errors


class _Where:
    """Finds the line of a key in the text that tomllib read (it keeps none)."""

    def __init__(self, path, text):
        self.path = path
        self.lines = text.splitlines()

    def _table_start(self, header, index):
        seen = -1
        pat = re.compile(r"^\s*" + re.escape(header) + r"\s*(#.*)?$")
        for n, line in enumerate(self.lines):
            if pat.match(line):
                seen += 1
                if seen == index:
                    return n
        return None

    def line(self, header=None, index=0, key=None):
        start = 0
        if header:
            found = self._table_start(header, index)
            if found is None:
                return 1
            start = found
        if key is None:
            return start + 1
        pat = re.compile(r"^\s*\"?" + re.escape(key) + r"\"?\s*=")
        for n in range(start + (1 if header else 0), len(self.lines)):
            if header and n > start and re.match(r"^\s*\[", self.lines[n]):
                break
            if pat.match(self.lines[n]):
                return n + 1
        return start + 1

    def at(self, message, header=None, index=0, key=None):
        return f"{self.path}:{self.line(header, index, key)}: {message}"


def _int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def parse_signature(sig):
    """Items of a translator signature: (direction, sequence, letters, class name)."""
    items = []
    i = 0
    while i < len(sig):
        if sig[i] != "%":
            raise ValueError(f"signature '{sig}': expected '%' at {i}")
        i += 1
        if i >= len(sig) or sig[i] not in DIRECTIONS:
            raise ValueError(f"signature '{sig}': unknown direction at {i}")
        direction = DIRECTIONS[sig[i]]
        i += 1
        seq = False
        if sig.startswith("a", i):
            seq = True
            i += 1
        for letters in LETTERS:
            if sig.startswith(letters, i):
                break
        else:
            raise ValueError(f"signature '{sig}': unknown type at {i}")
        i += len(letters)
        cls = ""
        if letters == "o__":
            end = sig.find("%", i)
            end = len(sig) if end < 0 else end
            cls = sig[i:end]
            if not cls:
                raise ValueError(f"signature '{sig}': object without interface name")
            i = end
        items.append((direction, seq, letters, cls))
    results = [n for n, it in enumerate(items) if it[0] == "result"]
    if len(results) > 1 or (results and results[0] != len(items) - 1):
        raise ValueError(f"signature '{sig}': the result item must be the last and only one")
    return items


def load_profiles(path, text=None):
    errors = []
    if text is None:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
    where = _Where(path, text)
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError as e:
        raise DefinitionError([f"{path}:1: {e}"])
    profiles = {}
    for key in data:
        if key != "profile":
            errors.append(where.at(f"unknown key '{key}'", key=key))
    for name, p in data.get("profile", {}).items():
        header = f"[profile.{name}]"
        for key in p:
            if key not in PROFILE_KEYS:
                errors.append(where.at(f"unknown key '{key}' in profile '{name}'", header, key=key))
        def num(key, allowed, default):
            v = p.get(key, default)
            if v not in allowed:
                errors.append(where.at(f"profile '{name}': {key} must be one of {allowed}", header, key=key))
            return v
        refusal = p.get("refusal")
        if refusal is not None:
            if not isinstance(refusal, dict) or set(refusal) != REFUSAL_KEYS or not all(_int(v) for v in refusal.values()):
                errors.append(where.at(f"profile '{name}': refusal needs exactly integer location and message", header, key="refusal"))
                refusal = None
        hook = p.get("hook", True)
        if not isinstance(hook, bool):
            errors.append(where.at(f"profile '{name}': hook must be true or false", header, key="hook"))
        if p.get("impl_status_width") and p.get("slot_status_width"):
            errors.append(where.at(f"profile '{name}': impl_status_width (tested in full) and "
                                   "slot_status_width (counted by the low bits) exclude each other",
                                   header, key="slot_status_width"))
        profiles[name] = model.Profile(
            name=name,
            status_width=num("status_width", (16, 32), 32),
            # "status": a method's booleans take the width of its status (a value
            # method's, the profile's status width); stored as 0.
            boolean_width=_boolean_width(num("boolean_width", (16, 32, "status"), 32)),
            installer_width=num("installer_width", (16, 32), 32),
            byproc_textless=num("byproc_textless", ("caller", "ignore"), "caller"),
            hook=bool(hook),
            refusal=refusal,
            base_installer=num("base_installer", ("same", "wide"), "same"),
            short_preset=str(num("short_preset", (0, 0xFFFF), 0)),
            list_count=num("list_count", ("given", "required"), "given"),
            impl_status_width=num("impl_status_width", (0, 16, 32), 0),
            slot_status_width=num("slot_status_width", (0, 32), 0),
            null_list=num("null_list", ("given", "refused"), "given"),
            boolean_true=num("boolean_true", ("zero", "nonzero"), "zero"),
            byproc_char=num("byproc_char", ("wide_room", "caller"), "wide_room"),
        )
    if errors:
        raise DefinitionError(errors)
    return profiles


def _boolean_width(v):
    return 0 if v == "status" else v


def _boolean_type(profile, status_width):
    """The boolean type of a method: its width from the profile, or from the method's
    status width where the profile lets booleans follow it."""
    bw = profile.boolean_width or status_width
    return dataclasses.replace(TYPES["b"], c_narrow=f"int{bw}_t", c_wide=f"int{bw}_t"), bw


def _lower_first(s):
    return s[:1].lower() + s[1:]


def load_definitions(files, profiles, root=".", bases=(), with_bases=False):
    """Reads every definition file and resolves them together. `bases` are definitions
    of another set that the files derive from: they are resolved with them (levels,
    installers, ids that must not overlap) but not returned, so nothing is emitted for
    them. With `with_bases`, the result is a pair: the set's interfaces and the resolved
    bases (whose versions a declaration names when it registers a class on them)."""
    errors = []
    raws = []
    shared = sorted(set(files) & set(bases))
    if shared:
        raise DefinitionError([f"{os.path.relpath(p, root)}:1: a definition is both emitted and a base of another set"
                               for p in shared])
    base_rels = set()
    for path in sorted(bases):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, "rb") as f:
            raws.append((rel, f.read().decode("utf-8")))
        base_rels.add(rel)
    for path in sorted(files):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
        raws.append((rel, text))
    resolved = resolve(raws, profiles, errors)
    own = [i for i in resolved if i.file not in base_rels]
    if with_bases:
        return own, [i for i in resolved if i.file in base_rels]
    return own


def resolve(raws, profiles, errors=None):
    """raws: (file name, text) pairs. Returns interfaces sorted by name."""
    errors = [] if errors is None else errors
    parsed = []
    for rel, text in raws:
        where = _Where(rel, text)
        try:
            data = tomllib.loads(text)
        except tomllib.TOMLDecodeError as e:
            errors.append(f"{rel}:1: {e}")
            continue
        ok = True
        for key in data:
            if key not in FILE_KEYS:
                errors.append(where.at(f"unknown key '{key}'", key=key))
                ok = False
        iface = data.get("interface")
        if not isinstance(iface, dict):
            errors.append(where.at("missing [interface] table"))
            continue
        for key in iface:
            if key not in INTERFACE_KEYS:
                errors.append(where.at(f"unknown key '{key}' in [interface]", "[interface]", key=key))
                ok = False
        if iface.get("release_order", "arguments_first") != "arguments_first":
            errors.append(where.at("release_order is \"arguments_first\" or absent", "[interface]",
                                   key="release_order"))
            ok = False
        for key in INTERFACE_REQUIRED:
            if key not in iface:
                errors.append(where.at(f"missing key '{key}' in [interface]", "[interface]"))
                ok = False
        methods = data.get("method", [])
        for n, m in enumerate(methods):
            for key in m:
                if key not in METHOD_KEYS:
                    errors.append(where.at(f"unknown key '{key}' in method {n}", "[[method]]", n, key))
                    ok = False
            for key in METHOD_REQUIRED:
                if key not in m:
                    errors.append(where.at(f"missing key '{key}' in method {n}", "[[method]]", n))
                    ok = False
        if ok:
            parsed.append((rel, where, iface, methods))

    by_class = {}
    for rel, where, iface, methods in parsed:
        for cls in (iface["class"], iface.get("class_new")):
            if cls in by_class:
                errors.append(where.at(f"class '{cls}' is defined twice", "[interface]", key="class"))
            elif cls:
                by_class[cls] = (rel, where, iface, methods)

    def level_of(cls, seen):
        if cls in (ROOT_CLASS, ROOT_ALIAS):
            return 0
        if cls not in by_class or cls in seen:
            return None
        return None if (l := level_of(by_class[cls][2]["base"], seen | {cls})) is None else l + 1

    result = []
    for rel, where, iface, methods in parsed:
        result.append(_resolve_one(rel, where, iface, methods, profiles, by_class, level_of, errors))

    # Id blocks never overlap, within or between interfaces.
    owners = {}
    for it in result:
        if it is None:
            continue
        for ident, what in _ids(it):
            if ident in owners and owners[ident] != (it.name, what):
                other = owners[ident]
                errors.append(f"{it.file}:1: id {ident} of {what} overlaps {other[1]} of {other[0]}")
            else:
                owners[ident] = (it.name, what)
    if errors:
        raise DefinitionError(sorted(set(errors), key=errors.index))
    return sorted(result, key=lambda i: i.name)


def _ids(it):
    b = it.base_id
    yield b, f"{it.name}_Marshal"
    yield b + 1, f"VQS_{it.installer_name}_RegisterClass"
    if it.is_singleton:
        yield b + 2, f"{it.name}_GetSingleton"
    if it.keeps_singleton:
        yield b + 3, f"{it.name}_OnSingletonDestruction"
    lo, hi = it.installer_ids
    yield lo, f"{it.installer_name}_SetObjectProc"
    yield hi, f"{it.installer_name}_SetObjectProcW"
    for m in it.methods:
        yield m.impl_id, f"VQS_{it.name}_{m.name}"
        yield m.id, m.c_name
        if m.singleton_form:
            yield m.object_id, f"{m.c_name}ByObject"


def _resolve_one(rel, where, iface, methods, profiles, by_class, level_of, errors):
    hdr = "[interface]"
    n_errors = len(errors)

    def err(msg, key=None, header=hdr, index=0):
        errors.append(where.at(msg, header, index, key))

    for key in ("name", "class", "base", "profile", "singleton"):
        if not isinstance(iface.get(key), str):
            err(f"'{key}' must be a string", key)
            return None
    for key in ("version", "min_version", "base_id"):
        if not _int(iface.get(key)):
            err(f"'{key}' must be an integer", key)
            return None
    name = iface["name"]
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        err(f"interface name '{name}' is not a C identifier", "name")
    profile = profiles.get(iface["profile"])
    if profile is None:
        err(f"unknown profile '{iface['profile']}'", "profile")
        return None
    singleton = iface["singleton"]
    if singleton not in SINGLETON_STYLES:
        err(f"unknown singleton style '{singleton}' (one of {', '.join(SINGLETON_STYLES)})", "singleton")
        return None
    base_id = iface["base_id"]
    if base_id <= 0 or base_id % 5:
        err(f"base id {base_id} is not a positive multiple of 5", "base_id")
    if iface["min_version"] > iface["version"]:
        err("min_version is newer than version", "min_version")
    base = iface["base"]
    level = level_of(iface["class"], frozenset())
    if level is None:
        if base not in by_class and base not in (ROOT_CLASS, ROOT_ALIAS):
            err(f"unknown base interface '{base}'", "base")
        else:
            err(f"base chain of '{iface['class']}' loops", "base")
        return None
    if base in (ROOT_CLASS, ROOT_ALIAS):
        base_name = base_installer = ""
    else:
        base_name = by_class[base][2]["name"]
        base_installer = by_class[base][2].get("installer_name", base_name)

    # `chain` states where the installers hand every id of no own method: the base's
    # wide installer (VQSObject_SetObjectProcW for an interface on the root).
    chain = iface.get("chain", "")
    wanted = f"{base_installer}_SetObjectProcW" if base_installer else "VQSObject_SetObjectProcW"
    if "chain" in iface and not isinstance(chain, str):
        err("chain must name the base's wide installer", "chain")
        chain = ""
    elif "chain" in iface and chain != wanted:
        err(f"chain '{chain}' is not the base's wide installer '{wanted}'", "chain")

    prefix = iface.get("c_prefix", name + "_")
    installer_name = iface.get("installer_name", name)
    declared = iface.get("slots")
    if declared is not None and declared != len(methods):
        err(f"slot count {declared} does not match {len(methods)} methods", "slots")

    flags = {}
    for key in ("c_functions", "skel"):
        flags[key] = iface.get(key, True)
        if not isinstance(flags[key], bool):
            err(f"'{key}' must be true or false", key)

    out = []
    block = base_id
    block_start = 0
    seen_names = set()
    for k, m in enumerate(methods):
        mh = "[[method]]"

        def merr(msg, key=None):
            err(f"method '{m.get('name', k)}': {msg}", key, mh, k)

        mname = m["name"]
        if mname in seen_names:
            merr("defined twice", "name")
        seen_names.add(mname)
        if "continue_block" in m:
            cb = m["continue_block"]
            if not _int(cb) or cb % 5:
                merr(f"continue_block {cb} is not a multiple of 5", "continue_block")
            else:
                block, block_start = cb, k
        if "continue_at" in m:
            # The numbering goes on in a second range of the interface at this
            # implementation id, keeping its stride of three.
            ca = m["continue_at"]
            if "continue_block" in m or not _int(ca) or ca <= 0:
                merr("continue_at must be a positive implementation id, without continue_block", "continue_at")
            else:
                block, block_start = ca - 10, k
        j = k - block_start
        ident = m.get("id", block + 11 + 3 * j)
        if not _int(ident) or ident <= 0:
            merr("id must be a positive integer", "id")
            continue
        try:
            items = parse_signature(m["sig"])
        except ValueError as e:
            merr(str(e), "sig")
            continue
        result = m["result"]
        if result not in ("status", "value"):
            merr(f"unknown result '{result}' (status or value)", "result")
            continue
        value_type = None
        value_interface = ""
        width = profile.status_width
        if "status_width" in m:
            # One status method of a family that returns the other width.
            if result != "status" or m["status_width"] not in (16, 32):
                merr("status_width must be 16 or 32, on a status method", "status_width")
                continue
            width = m["status_width"]
        if result == "value":
            if not items or items[-1][0] != "result":
                merr("a value method needs a result item", "sig")
                continue
            d, seq, letters, value_interface = items.pop()
            value_type = TYPES[letters]
            if seq or value_type.text:
                merr("a value result cannot carry text or a list; pass it as an out parameter", "sig")
                continue
            if letters == "b":
                value_type, width = _boolean_type(profile, profile.status_width)
            else:
                width = 16 if letters in ("hs", "hu", "c", "t") else 32
        names = m["params"]
        if not isinstance(names, list) or len(names) != len(items):
            merr(f"signature has {len(items)} parameters, params names {len(names) if isinstance(names, list) else 0}", "params")
            continue
        defaults = m.get("defaults", {})
        if not isinstance(defaults, dict):
            merr("defaults must be a table", "defaults")
            defaults = {}
        for dn in defaults:
            if dn not in names:
                merr(f"default for unknown parameter '{dn}'", "defaults")
        missing_defaults = m.get("missing_defaults", {})
        if not isinstance(missing_defaults, dict):
            merr("missing_defaults must be a table", "missing_defaults")
            missing_defaults = {}
        elif missing_defaults and m.get("missing") != "succeed":
            merr("missing_defaults needs missing = \"succeed\"", "missing_defaults")
        for dn in missing_defaults:
            if dn not in names:
                merr(f"missing default for unknown parameter '{dn}'", "missing_defaults")
        params = []
        taken = set()
        for (d, seq, letters, cls), pname in zip(items, names):
            if not isinstance(pname, str) or not re.fullmatch(r"[a-z][A-Za-z0-9]*", pname):
                merr(f"parameter name '{pname}' is not a lower-case C identifier", "params")
                continue
            if pname in RESERVED or pname in taken:
                merr(f"parameter name '{pname}' is reserved or repeated", "params")
            taken |= {pname, pname + "Count"}
            t = TYPES[letters]
            if letters == "b":
                t = _boolean_type(profile, width if result == "status" else profile.status_width)[0]
            direction = "out" if d == "result" else d
            if direction == "inout" and t.text:
                merr(f"parameter '{pname}': a by-reference text or list has no conversion rule", "sig")
            if letters == "cs" and (seq or direction != "in"):
                merr(f"parameter '{pname}': a counted buffer is an in parameter only", "sig")
            default = defaults.get(pname)
            if default is None:
                if letters == "b":
                    # A boolean out: true (-1) where 0 is true, false (0) where any
                    # other value is; a definition names -1 for a boolean preset true.
                    default = "0" if profile.boolean_true == "nonzero" else "-1"
                else:
                    default = t.empty
                if letters in ("hu", "hs") and direction == "out" and not seq:
                    default = profile.short_preset
            else:
                default = str(default)
            missing_default = default
            if pname in missing_defaults:
                value = missing_defaults[pname]
                if direction != "out" or t.text or seq or letters == "o__":
                    merr(f"missing default for '{pname}': only a scalar out parameter takes one",
                         "missing_defaults")
                elif not _int(value) and not isinstance(value, float):
                    merr(f"missing default for '{pname}' must be a number", "missing_defaults")
                else:
                    missing_default = str(value)
            params.append(model.Param(pname, direction, t, seq, cls, default, missing_default))
        missing = m.get("missing", "error")
        if missing not in MISSING:
            merr(f"unknown missing behaviour '{missing}' (one of {', '.join(MISSING)})", "missing")
            missing = "error"
        since = m["since"]
        if not _int(since) or since > iface["version"]:
            merr("since is not a version up to the interface's version", "since")
        sform = m.get("singleton_form", "self" if singleton in ("cached", "uncached") else "object")
        if sform not in ("self", "object"):
            merr(f"unknown singleton_form '{sform}' (self or object)", "singleton_form")
        elif sform == "self" and singleton not in SELF_STYLES:
            merr("singleton_form 'self' needs a cached, uncached or lookup singleton interface", "singleton_form")
        # A method of a cached or uncached interface may find the singleton in the
        # other style: its plain forms keep their own pointer, or fetch it per call.
        style = ""
        if sform == "self" and singleton in ("cached", "uncached"):
            style = m.get("singleton_style", singleton)
            if style not in ("cached", "uncached"):
                merr(f"unknown singleton_style '{style}' (cached or uncached)", "singleton_style")
        elif "singleton_style" in m:
            merr("singleton_style belongs to a method whose plain forms find a cached or uncached singleton",
                 "singleton_style")
        refusal = None
        if "refusal" in m:
            if profile.refusal is None:
                merr(f"profile '{profile.name}' has no refusal", "refusal")
            elif not isinstance(m["refusal"], str):
                merr("refusal must be the name of the refusing procedure", "refusal")
            else:
                refusal = dict(profile.refusal, name=m["refusal"])
        hook = m.get("hook", profile.hook)
        by_name = m.get("by_name", True)
        if not isinstance(by_name, bool):
            merr("by_name must be true or false", "by_name")
        hand = m.get("hand", False)
        if not isinstance(hand, bool):
            merr("hand must be true or false", "hand")
        slot_a = slot_w = ""
        if "slot" in m:
            sl = m["slot"]
            if not hand or not isinstance(sl, dict) or set(sl) != {"a", "w"} or not all(
                    isinstance(v, str) and re.fullmatch(r"[^()]+\([^()]*\)", v) for v in sl.values()):
                merr("slot = { a = \"<result>(<parameters>)\", w = ... } belongs to a hand-written method", "slot")
            else:
                slot_a, slot_w = sl["a"], sl["w"]
        optional_outs = m.get("optional_outs", [])
        outs = set()
        for p in params:
            if p.direction == "out":
                outs |= {p.name, p.name + "Count"} if p.sequence else {p.name}
        if not isinstance(optional_outs, list) or any(o not in outs for o in optional_outs):
            merr("optional_outs must list out parameters of the method", "optional_outs")
            optional_outs = []
        required = m.get("required", [])
        # What a caller may not leave null: out parameters, the single texts and objects it
        # hands in, and the bytes it hands in (a signature's or a list's encoding, which no
        # empty value stands for).
        may_require = [p.name for p in params if p.direction in ("out", "inout") or (
            p.direction == "in" and not p.sequence
            and (p.type.text in ("string", "counted") or p.type.letters.startswith("o"))) or (
            p.direction == "in" and p.sequence and p.type.letters == "t")]
        if not isinstance(required, list) or any(r not in may_require for r in required):
            merr("required names out parameters, in texts, in objects or in bytes of the method", "required")
            required = []
        elif set(required) & set(optional_outs):
            merr("an out parameter is either required or optional", "required")
            required = []
        # Object arguments whose implementation takes an object of any interface and tells
        # the kinds apart itself: their interface is not tested.
        any_objects = m.get("any_objects", [])
        in_objects = [p.name for p in params if p.direction in ("in", "inout") and p.type.letters.startswith("o")]
        if not isinstance(any_objects, list) or any(a not in in_objects for a in any_objects):
            merr("any_objects names object arguments that the caller hands in", "any_objects")
            any_objects = []
        # In lists whose null the implementation takes as none, whatever the count: not
        # refused as a null list with a positive count.
        null_lists = m.get("null_lists", [])
        in_lists = [p.name for p in params if p.direction == "in" and p.sequence]
        if not isinstance(null_lists, list) or any(a not in in_lists for a in null_lists):
            merr("null_lists names lists that the caller hands in", "null_lists")
            null_lists = []
        kept = _kept_outs(m.get("kept", {}), params, merr)
        # Object outs the caller owns after a success: a later output that fails to
        # convert has the named C++ function destroy the object and leaves null.
        destroy_outs = m.get("destroy_outs", {})
        object_outs = [p.name for p in params if p.direction == "out" and p.type.letters == "o__"
                       and not p.sequence]
        if not isinstance(destroy_outs, dict) or any(
                k not in object_outs or not isinstance(v, str)
                or not re.fullmatch(r"[A-Za-z_]\w*(::[A-Za-z_]\w*)*", v) for k, v in destroy_outs.items()):
            merr("destroy_outs maps object outs of the method to the C++ functions that destroy them",
                 "destroy_outs")
            destroy_outs = {}
        skel_body = m.get("skel_body", "unimplemented")
        if skel_body not in ("unimplemented", "succeed", "hand"):
            merr("skel_body is one of unimplemented, succeed, hand", "skel_body")
            skel_body = "unimplemented"
        skel_defaults = m.get("skel_defaults", {})
        scalar_outs = {p.name for p in params if p.direction == "out" and not p.sequence and not p.type.text}
        if not isinstance(skel_defaults, dict) or any(
                k not in scalar_outs or not (_int(v) or isinstance(v, float)) for k, v in skel_defaults.items()):
            merr("skel_defaults maps scalar out parameters of the method to numbers", "skel_defaults")
            skel_defaults = {}
        skel_optional = m.get("skel_optional", [])
        if not isinstance(skel_optional, list) or any(o not in outs for o in skel_optional):
            merr("skel_optional must list out parameters of the method", "skel_optional")
            skel_optional = []
        transl = _translator_keys(m.get("translator", {}), METHOD_TRANSLATOR_KEYS, merr)
        jni = _jni_keys(m.get("jni", {}), merr)
        java_int = m.get("java_int", [])
        pointer_values = {p.name for p in params if not p.sequence and p.type.letters in ("lp", "lpu")}
        if not isinstance(java_int, list) or any(n not in pointer_values for n in java_int):
            merr("java_int must list pointer-sized parameters of the method", "java_int")
            java_int = []
        java_boolean = m.get("java_boolean", "")
        if java_boolean not in ("", "zero", "nonzero"):
            merr("java_boolean must be \"zero\" or \"nonzero\"", "java_boolean")
            java_boolean = ""
        doc = _doc_keys(m, params, merr)
        out.append(model.Method(
            doc=doc[0], doc_args=doc[1], doc_returns=doc[2], owns=doc[3], unimplemented=doc[4], unimplemented_message=doc[5],
            value_interface=value_interface,
            translator=transl, jni=jni,
            skel_body=skel_body, skel_defaults=tuple(sorted((k, str(v)) for k, v in skel_defaults.items())),
            skel_optional=tuple(skel_optional),
            slot=k, name=mname, java=m.get("java", _lower_first(mname)), java_old=m.get("java_old", ""),
            java_given="java" in m, java_int=tuple(java_int), java_boolean=java_boolean,
            c_name=m.get("c_name", prefix + mname), signature=m["sig"],
            params=tuple(params), result=result, value_type=value_type, width=width,
            since=since if _int(since) else 0, missing=missing, hook=bool(hook),
            # A kept old id names the C functions only: the implementation keeps
            # its place in the block.
            impl_id=block + 10 + 3 * j, id=ident, object_id=ident + 1,
            singleton_form=(sform == "self"), refusal=refusal, by_name=bool(by_name),
            hand=bool(hand), slot_a=slot_a, slot_w=slot_w, optional_outs=tuple(optional_outs),
            required=tuple(required), any_objects=tuple(any_objects), null_lists=tuple(null_lists),
            singleton_style=style, kept=kept,
            destroy_outs=tuple(sorted(destroy_outs.items())),
            slot_width=_slot_width(profile, result, width),
            low_bits=result == "status" and width == 16 and profile.slot_status_width == 32))
    out_objects = iface.get("out_objects", "reference")
    if out_objects not in OUT_OBJECTS:
        err(f"out_objects is one of {', '.join(sorted(OUT_OBJECTS))}", "out_objects")
    includes = iface.get("includes", [])
    if not isinstance(includes, list) or not all(isinstance(i, str) and re.fullmatch(r"[\w/.]+\.h", i)
                                                 for i in includes):
        err("includes lists public headers (\"tamberly/<name>.h\")", "includes")
        includes = []
    if not isinstance(iface.get("doc", ""), str):
        err("doc is a text", "doc")
    if not isinstance(iface.get("unimplemented", ""), str):
        err("unimplemented is a text", "unimplemented")
    if len(errors) != n_errors:
        return None
    return model.Interface(
        doc=iface.get("doc", "") if isinstance(iface.get("doc", ""), str) else "",
        unimplemented=iface.get("unimplemented", ""),
        out_objects=out_objects, includes=tuple(includes),
        file=rel, name=name, installer_name=installer_name, c_prefix=prefix,
        class_name=iface["class"], class_name_new=iface.get("class_new", ""),
        version=iface["version"], min_version=iface["min_version"], base=base,
        base_name=base_name, base_installer=base_installer, level=level, base_id=base_id, singleton=singleton,
        profile=profile, methods=tuple(out), c_functions=flags["c_functions"], skel=flags["skel"],
        chain=chain, translator=_translator_keys(iface.get("translator", {}), INTERFACE_TRANSLATOR_KEYS,
                                                 lambda msg, key: err(msg, key)),
        java_class=iface.get("java_class", ""), release_order=iface.get("release_order", ""),
        jni=_jni_keys(iface.get("jni", {}), lambda msg, key: err(msg, key), INTERFACE_JNI_KEYS))


# Who owns an object that a method of the interface hands out (`out_objects`): "reference"
# the caller, who releases it with VQSObject_ReleaseRef; "tree" the form it belongs to (a
# form node: the form's root ends the whole tree with ZFLDestroy).
OUT_OBJECTS = {"reference", "tree"}


def _doc_keys(m, params, merr):
    """The comment of a method's C functions: what it does (`doc`), its arguments
    (`doc_args`, by parameter), what it returns (`doc_returns`) and who owns what it
    hands out where the interface's rule does not say it (`owns`, by out parameter)."""
    names = [p.name for p in params]
    outs = [p.name for p in params if p.direction in ("out", "inout")]
    doc = m.get("doc", "")
    if not isinstance(doc, str):
        merr("doc is a text", "doc")
        doc = ""
    args = m.get("doc_args", {})
    if not isinstance(args, dict) or any(k not in names or not isinstance(v, str) for k, v in args.items()):
        merr("doc_args maps parameters of the method to texts", "doc_args")
        args = {}
    returns = m.get("doc_returns", "")
    if not isinstance(returns, str):
        merr("doc_returns is a text", "doc_returns")
        returns = ""
    owns = m.get("owns", {})
    if not isinstance(owns, dict) or any(k not in outs + ["result"] or not isinstance(v, str)
                                         for k, v in owns.items()):
        merr("owns maps out parameters of the method (or \"result\") to texts", "owns")
        owns = {}
    instead = m.get("unimplemented", "")
    if not isinstance(instead, str):
        merr("unimplemented is a text: what a caller uses instead", "unimplemented")
        instead = ""
    message = m.get("unimplemented_message", 144)
    if message not in (144, 749) or (message != 144 and not instead):
        merr("unimplemented_message is 144 or 749, beside unimplemented", "unimplemented_message")
        message = 144
    order = {n: i for i, n in enumerate(names + ["result"])}
    return (doc, tuple(sorted(args.items(), key=lambda kv: order[kv[0]])), returns,
            tuple(sorted(owns.items(), key=lambda kv: order[kv[0]])), instead, message)


# Keys of the translators that the C functions do not use (`translator = { ... }`).
#   interface: old (bool: the interface is in the older set; default: a "com.vexo." class),
#   sort_name (the name its class-stub row sorts under), proxy_old / proxy_new (proxy class
#   names), proxy_class_old (the class name the old-name slots pass), proxy_flags (the
#   registration flags, default 3), proxy_min_version.
#   method: callee ("c" | "slot" | "refused": answers 144 | "hand": a hand-written case in
#   ctransl/src/hand), proxy ("hand": the proxy slots forward to a hand-written slot of
#   ctransl/src/hand), borrowed (out strings the
#   callee keeps owning: copied by the class stub), target ("first", the default; "last":
#   the C function takes the object last; "address": it takes the address of the object).
INTERFACE_TRANSLATOR_KEYS = {"old": bool, "sort_name": str, "proxy_old": str, "proxy_new": str,
                             "proxy_class_old": str, "proxy_flags": int, "proxy_min_version": int}
METHOD_TRANSLATOR_KEYS = {"callee": str, "borrowed": list, "target": str, "proxy": str}


# Keys of the Java natives (`jni = { ... }`) on a method:
# kept (out strings, or "result", that the callee keeps owning: converted, never freed),
# over_hand (true: the C functions are written by hand with the signature's prototype, so
# the native is generated all the same), hand (true: the native is written by hand; its
# Java form follows the signature), native_id and native_id_old (the native's id and its
# twin's, where they lie outside the method's block),
# text_result (true: the C function returns a new wide text that the definition's
# signature does not spell; the native returns it as a String), count_within ([count,
# text]: an in count of the text's units may not pass its end); the stated route of the
# native, call ("function": the wide C function, since text crosses; "slot": the method's
# plain C function, which tests the object's level, table version and slot), its id (id)
# and the JNI type it returns (returns), each checked by the generator against its own
# rule; and
# result = "holder" for a method whose result reaches Java through a holder argument after
# the others (the native returns nothing); order, a native's own order of steps where it
# departs from the frame's (JNI_ORDERS).
METHOD_JNI_KEYS = {"kept": list, "over_hand": bool, "hand": bool, "native_id": int,
                   "native_id_old": int, "text_result": bool, "count_within": list, "call": str,
                   "id": int, "returns": str, "result": str, "order": str}
# secret (in strings or byte arrays holding a key: the native's copies are overwritten with
# zeros before they are freed) and destroy ([object out or "result", C function]: an object
# only the call holds, destroyed by that function when it does not reach Java).
METHOD_JNI_KEYS.update({"secret": list, "destroy": list})
# charge ([object outs or "result"]: an object the call makes that holds native memory of
# its own, a document or a pool: its proxy is charged an estimate of it toward a collection).
METHOD_JNI_KEYS.update({"charge": list})
# ends_self: the call ends the object behind the proxy whatever its count (a form's
# destroy): the proxy gives its handle up first and the frame keeps no reference to give
# back after the call.
METHOD_JNI_KEYS.update({"ends_self": bool})
# plain (true: the Java native exists although the translators refuse the method; its
# integers reach the slot unchanged and the object judges them).
METHOD_JNI_KEYS.update({"plain": bool})
# step (true: a step of a walk, a method of no arguments giving one node: the proxy class's
# own method gives the node's proxy its keeper in Java, not the native through JNI).
METHOD_JNI_KEYS.update({"step": bool})
# same_length (in lists whose Java arrays must be equally long, a null array counting as
# empty: any other pair is refused as invalid, 107, before the call).
METHOD_JNI_KEYS.update({"same_length": list})
# result_first: the result is converted and given back before the holders are written;
# array_first: a list holder's array is built before the holder's field is looked up;
# objects_first / objects_last: the object arguments are given back before / after the
# other arguments (each group in Java order), on success and after a failure alike.
JNI_ORDERS = ("result_first", "array_first", "objects_first", "objects_last")
# Interface: class_new (the Java class of the current package, where it differs from the
# translators' `class_new`).
# system (true: the Java interface is compiled with the system's own classes, which use it;
# its base, when not such an interface too, is VQSObject there).
INTERFACE_JNI_KEYS = {"class_new": str, "system": bool}
JNI_RETURNS = ("void", "jstring", "jobject", "jobjectArray", "jbyteArray", "jboolean", "jint",
               "jshort", "jlong", "jdouble", "jfloat", "jbyte", "jchar", "jcharArray")


def _jni_keys(table, merr, allowed=None):
    allowed = METHOD_JNI_KEYS if allowed is None else allowed
    if not isinstance(table, dict):
        merr("jni = { ... } is a table", "jni")
        return ()
    out = []
    for k, v in sorted(table.items()):
        kind = allowed.get(k)
        # A bool is an int in Python: an int key refuses true and false.
        if kind is None or not isinstance(v, kind) or (kind is not bool and isinstance(v, bool)):
            merr(f"jni key '{k}' is unknown or of the wrong type", "jni")
            continue
        if (k == "call" and v not in ("function", "slot")) or (k == "result" and v != "holder") \
                or (k == "returns" and v not in JNI_RETURNS) or (k == "order" and v not in JNI_ORDERS):
            merr(f"jni {k} '{v}' is not one of its values", "jni")
            continue
        out.append((k, tuple(v) if isinstance(v, list) else v))
    return tuple(out)


def _translator_keys(table, allowed, merr):
    if not isinstance(table, dict):
        merr("translator = { ... } is a table", "translator")
        return ()
    out = []
    for k, v in sorted(table.items()):
        if k not in allowed or not isinstance(v, allowed[k]):
            merr(f"translator key '{k}' is unknown or of the wrong type", "translator")
            continue
        if k == "proxy" and v != "hand":
            merr("translator proxy is hand", "translator")
        if k == "callee" and v not in ("c", "slot", "refused", "hand"):
            merr("translator callee is one of c, slot, refused, hand", "translator")
            continue
        out.append((k, tuple(v) if isinstance(v, list) else v))
    return tuple(out)


def _slot_width(profile, result, width):
    """Width of the status in the slot typedefs: the implementations' own width
    (tested in full), or a wider slot whose status counts by the method's width."""
    if result != "status":
        return width
    if profile.slot_status_width:
        return max(profile.slot_status_width, width)
    return profile.impl_status_width or width


def location_names(interfaces):
    """Every id of the interfaces with its name, sorted by id."""
    rows = {}
    for it in interfaces:
        for ident, name in _ids(it):
            rows[ident] = name
    return sorted(rows.items())


def _kept_outs(kept, params, merr):
    """`kept = { <out string> = "<data name>" }`: each named single out string is a kept
    string, converted for a caller of the other kind into a copy kept on the object under
    the data name followed by "A" (narrow callers) or "W" (wide callers)."""
    if not isinstance(kept, dict):
        merr("kept = { <out string> = \"<data name>\" } names single out strings", "kept")
        return ()
    singles = {p.name for p in params if p.direction == "out" and p.type.text == "string" and not p.sequence}
    out = []
    for name, key in kept.items():
        if name not in singles or not isinstance(key, str) or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", key):
            merr("kept = { <out string> = \"<data name>\" } names single out strings", "kept")
            return ()
        out.append((name, key))
    return tuple(out)
