"""The Java binding: for every interface the natives of `jnibind` (package com.Tamberly) and,
where the interface has a com.vexo class, their twins for `jnilegacy` (package com.vexo), and
from the same run the Java side: per interface a Java interface, `<I>NativeGenProxy` (its own
natives, extending its base's), `<I>NativeProxy` (what the bridge instantiates) and the
holder classes of object outs.

Every native is a few lines that wrap its Java arguments (jnibind/runtime/jni_frame.h) and
call the method's C function: its wide form when text crosses, the by-object form of a
singleton method whose plain form takes no object, else its plain form, which tests the
object's level, table version and slot. Methods whose C functions are written by hand
with their own argument order are declared here and written by hand in jnibind/src.

Pure functions from model records to texts, like `emit`."""
import re

from .emit import c_params, scalar_c
from .resolve import parse_signature

NEW, OLD = "new", "old"
ROOT = {NEW: "com.Tamberly", OLD: "com.vexo"}

JAVA_SCALAR = {"ls": "int", "lu": "int", "hs": "short", "hu": "short", "lls": "long", "llu": "long",
               "lp": "long", "lpu": "long", "b": "boolean", "c": "char", "f": "float", "d": "double",
               "t": "byte", "s": "String", "cs": "String"}
JNI_OF = {"int": "jint", "short": "jshort", "long": "jlong", "boolean": "jboolean", "char": "jchar",
          "float": "jfloat", "double": "jdouble", "byte": "jbyte", "String": "jstring"}
SIG_OF = {"int": "I", "short": "S", "long": "J", "boolean": "Z", "char": "C", "float": "F",
          "double": "D", "byte": "B", "String": "Ljava/lang/String;"}
HOLDER_OF = {"int": "IntHolder", "short": "ShortHolder", "long": "LongHolder", "boolean": "BooleanHolder",
             "char": "CharHolder", "float": "FloatHolder", "double": "DoubleHolder", "byte": "ByteHolder",
             "String": "StringHolder"}
LIST_HOLDER_OF = {"String": "StringListHolder", "byte": "OctetListHolder", "short": "ShortListHolder",
                  "int": "IntListHolder"}
JAVA_KEYWORDS = {"abstract", "assert", "boolean", "break", "byte", "case", "catch", "char", "class",
                 "const", "continue", "default", "do", "double", "else", "enum", "extends", "final",
                 "finally", "float", "for", "goto", "if", "implements", "import", "instanceof", "int",
                 "interface", "long", "native", "new", "package", "private", "protected", "public",
                 "return", "short", "static", "strictfp", "super", "switch", "synchronized", "this",
                 "throw", "throws", "transient", "try", "void", "volatile", "env", "self", "f", "r"}
# Methods of java.lang.Object that no native may hide.
OBJECT_FINALS = {"getClass", "notify", "notifyAll", "wait", "hashCode", "toString", "equals", "clone",
                 "finalize"}


class JniError(Exception):
    pass


# ---- names ----

def jni_escape(text):
    out = []
    for ch in text:
        if ch == ".":
            out.append("_")
        elif ch == "_":
            out.append("_1")
        elif ch == ";":
            out.append("_2")
        elif ch == "[":
            out.append("_3")
        elif ch.isascii() and ch.isalnum():
            out.append(ch)
        else:
            out.append(f"_0{ord(ch):04x}")
    return "".join(out)


def export_name(java_class, method):
    return f"Java_{jni_escape(java_class)}_{jni_escape(method)}"


def new_class(it):
    given = dict(it.jni).get("class_new")
    if given:
        return given
    if it.class_name.startswith("com.Tamberly."):
        return it.class_name
    return it.class_name_new or it.class_name.replace("com.vexo.", "com.Tamberly.", 1)


def is_system(it):
    """Whether the interface's Java form belongs to the system's classes (tamberly.jar): the
    exception the system throws carries its error system and records."""
    return bool(dict(it.jni).get("system"))


def has_old(it):
    return it.class_name.startswith("com.vexo.")


def family_class(it, fam):
    if fam == NEW and it.java_class:
        return it.java_class
    return new_class(it) if fam == NEW else it.class_name


def proxy_class(it, fam):
    """The proxy class that the bridge instantiates: the registered class name followed by
    "NativeProxy" (the bridge finds it from the object's class chain)."""
    return (new_class(it) if fam == NEW else it.class_name) + "NativeProxy"


def split(cls):
    pkg, _, simple = cls.rpartition(".")
    return pkg, simple


def java_name(m):
    """The Java method name: the definition's, else the name without the interface's short
    prefix ("DPRead" -> "read", "GIGetVQX" -> "getVQX") with a lower-case first letter."""
    if m.java_given:
        return m.java
    name = m.name
    mt = re.match(r"^([A-Z]{2,}?)(?=[A-Z][a-z])", name)
    if mt:
        # The longest upper-case run before the first capitalised word.
        run = re.match(r"^[A-Z]+", name).group(0)
        name = name[len(run) - 1:]
    return name[:1].lower() + name[1:]


def old_name(m):
    if m.java_old:
        return m.java_old
    n = java_name(m)
    return n[:1].upper() + n[1:]


def ident(name):
    return name + "_" if name in JAVA_KEYWORDS else name


# ---- the set's classes ----

class JavaSet:
    """The interfaces of the run and the hand-written Java classes beside them."""

    def __init__(self, interfaces, hand_classes):
        self.interfaces = interfaces
        # Hand-written classes: name -> whether it is an interface. Where a hand-written
        # class that is no interface holds an interface's Java name (the toolkit class VOD),
        # the interface's NativeGenProxy implements nothing of its own.
        self.hand = dict(hand_classes)
        self.by_class = {}
        for it in interfaces:
            self.by_class[it.class_name] = it
            self.by_class[new_class(it)] = it
            if it.java_class:
                self.by_class[it.java_class] = it
            if it.class_name_new:
                self.by_class[it.class_name_new] = it

    def object_type(self, cls, fam):
        """The Java type of an object argument of class `cls` in the family."""
        it = self.by_class.get(cls)
        if it is None and cls.startswith("com.Tamberly."):
            it = self.by_class.get(cls.replace("com.Tamberly.", "com.vexo.", 1))
        if it is not None and (fam == NEW or has_old(it)):
            return family_class(it, fam)
        return ROOT[fam] + ".VQSObject"

    def base_of(self, it):
        return self.by_class.get(it.base)

    def interface_exists_by_hand(self, cls):
        return cls in self.hand

    def implementable(self, cls):
        return self.hand.get(cls, True)


# ---- one method ----

class Arg:
    """One Java argument or result with its frame wrapper."""

    def __init__(self, **kw):
        self.__dict__.update(kw)


def is_refused(m):
    return dict(m.translator).get("callee") == "refused"


def method_args(js, it, m, fam):
    """(args, result): the Java parameters in order and the Java result of a method."""
    items = parse_signature(m.signature)
    params = list(m.params)
    wide_c = dict((n, s) for s, n in c_params(m, it, True))
    args, result = [], None
    for d, seq, letters, cls in items:
        p = None if (d == "result" and m.result == "value") else params.pop(0)
        if letters == "o__":
            jt = js.object_type(cls, fam)
        else:
            jt = JAVA_SCALAR[letters]
        ctype = None
        if p is not None and p.name in m.java_int:
            # A 32-bit word in Java: going in, the C function's pointer-sized value widens it
            # without sign; coming out, the C value's low 32 bits reach Java.
            jt, ctype = "int", ("uint32_t" if d == "in" else scalar_c(p, it, True))
        elif p is not None and not p.type.text and letters != "o__":
            ctype = scalar_c(p, it, True)
        elif p is None and m.value_type is not None and letters not in ("o__", "s"):
            ctype = m.value_type.c_narrow or f"int{it.profile.boolean_width}_t"
            if letters == "b":
                ctype = f"int{it.profile.boolean_width}_t" if not m.value_type.c_narrow else ctype
        a = Arg(name=ident(p.name) if p else "result", direction=d if p else "value", seq=seq,
                letters=letters, cls=cls, jtype=jt, ctype=ctype, param=p, method=m,
                nonzero=(m.java_boolean or it.profile.boolean_true) == "nonzero")
        if d == "result" or p is None:
            result = a
        elif d == "in":
            args.append(a)
        else:  # out or inout: a holder
            args.append(a)
    if result is not None and result.param is not None and dict(m.jni).get("result") == "holder":
        # The result reaches Java through a holder after the other arguments.
        result.direction = "out"
        args.append(result)
        result = None
    return args, result


def holder_class(js, a, fam):
    """(Java holder class, field signature) of an out or in-out argument."""
    if a.letters == "o__":
        t = a.jtype
        elem = "L" + t.replace(".", "/") + ";"
        return (t + ("ListHolder" if a.seq else "Holder"), ("[" if a.seq else "") + elem)
    if a.seq:
        return (ROOT[fam] + "." + LIST_HOLDER_OF[a.jtype], "[" + SIG_OF[a.jtype])
    return (ROOT[fam] + "." + HOLDER_OF[a.jtype], SIG_OF[a.jtype])


def java_param(js, a, fam):
    if a.direction in ("out", "inout"):
        return holder_class(js, a, fam)[0]
    return a.jtype + ("[]" if a.seq else "")


def java_result(a):
    if a is None:
        return "void"
    return a.jtype + ("[]" if a.seq else "")


# In lists of numbers passed as Java arrays of the same width: letters -> JNI array type.
SCALAR_LIST_IN = {"hs": "jshortArray", "hu": "jshortArray", "ls": "jintArray", "lu": "jintArray"}


def jni_type(jt, seq):
    if seq:
        if jt in ("short", "int"):
            return f"j{jt}Array"
        return "jbyteArray" if jt == "byte" else "jobjectArray"
    return JNI_OF.get(jt, "jobject")


def cstr(text):
    return '"' + text + '"'


def wrapper(a, fam, js, holder):
    """(C++ declaration, C argument expressions) of one argument wrapper."""
    w = "w_" + a.name
    root = ROOT[fam].replace(".", "/")
    if a.direction == "in":
        if a.letters == "s" and not a.seq:
            return f"tb::jni::StrIn {w}({a.name});", [f"{w}.c()"]
        if a.letters == "cs":
            return f"tb::jni::StrIn {w}({a.name});", [f"{w}.c()", f"{w}.count()"]
        if a.letters == "o__" and a.seq:
            return f"tb::jni::ObjListIn {w}({a.name});", [f"{w}.c()", f"{w}.count()"]
        if a.letters == "s" and a.seq:
            return f"tb::jni::StrListIn {w}({a.name});", [f"{w}.c()", f"{w}.count()"]
        if a.seq and a.letters == "t":
            return f"tb::jni::BytesIn {w}({a.name});", [f"{w}.c()", f"{w}.count()"]
        if a.seq and a.letters in SCALAR_LIST_IN:
            return (f"tb::jni::ScalarsIn<{a.ctype}, {SCALAR_LIST_IN[a.letters]}> {w}({a.name});",
                    [f"{w}.c()", f"{w}.count()"])
        if a.seq:
            raise JniError(f"no Java form for an in list of '{a.letters}'")
        if a.letters == "o__":
            return f"tb::jni::ObjIn {w}({a.name});", [f"{w}.c()"]
        if a.letters == "b":
            kind = "NzBoolIn" if a.nonzero else "BoolIn"
            return f"tb::jni::{kind}<{a.ctype}> {w}({a.name});", [f"{w}.c()"]
        if a.letters == "c":
            return f"tb::jni::In<TBWChar, jchar> {w}({a.name});", [f"{w}.c()"]
        return f"tb::jni::In<{a.ctype}, {JNI_OF[a.jtype]}> {w}({a.name});", [f"{w}.c()"]
    # outs: the method result (no holder) or a holder argument
    h = [a.name] if holder else []
    sig = []
    if holder:
        sig = [cstr(holder_class(js, a, fam)[1])]
    hargs = ", ".join(h + sig)
    hparen = f"({hargs})" if hargs else ""
    inout = a.direction == "inout"
    if a.letters == "o__" and a.seq:
        elem = cstr(a.jtype.replace(".", "/"))
        args = ", ".join(h + sig + [elem]) if holder else elem
        kind = "ObjListInOut" if inout and holder else "ObjListOut"
        return f"tb::jni::{kind} {w}({args});", [f"{w}.addr()", f"{w}.count_addr()"]
    if a.letters == "s" and a.seq:
        return f"tb::jni::StrListOut {w}{hparen};", [f"{w}.addr()", f"{w}.count_addr()"]
    if a.letters == "t" and a.seq:
        return f"tb::jni::BytesOut {w}{hparen};", [f"{w}.addr()", f"{w}.count_addr()"]
    if a.seq and a.letters in SCALAR_LIST_IN:
        return (f"tb::jni::ScalarsOut<{a.ctype}, {SCALAR_LIST_IN[a.letters]}> {w}{hparen};",
                [f"{w}.addr()", f"{w}.count_addr()"])
    if a.seq:
        raise JniError(f"no Java form for an out list of '{a.letters}'")
    if a.letters == "s":
        # A string the callee keeps owning is converted and never freed.
        kept = (a.param.name if a.param is not None else "result") in dict(a.method.jni).get("kept", ())
        return f"tb::jni::{'KeptStrOut' if kept else 'StrOut'} {w}{hparen};", [f"{w}.addr()"]
    if a.letters == "o__":
        kind = "ObjInOut" if inout and holder else "ObjOut"
        # A step of a walk: its node proxy takes its keeper in the proxy class's method.
        if not holder and dict(a.method.jni).get("step"):
            kind = "StepOut"
        return f"tb::jni::{kind} {w}{hparen};", [f"{w}.addr()"]
    if a.letters == "b" and a.nonzero:
        # Any value but 0 is true; preset as the definition says (false unless all ones).
        preset = a.param.default if a.param is not None and a.param.default not in ("", "nullptr") else "0"
        hp = hargs if holder else "nullptr, nullptr"
        return (f"tb::jni::NzBoolOut<{a.ctype}> {w}({hp}, static_cast<{a.ctype}>({preset}));", [f"{w}.addr()"])
    if a.letters == "b":
        return f"tb::jni::BoolOut<{a.ctype}> {w}{hparen};", [f"{w}.addr()"]
    if a.letters == "c":
        return f"tb::jni::Out<TBWChar, jchar> {w}{hparen};", [f"{w}.addr()"]
    preset = ""
    if a.param is not None and a.param.default not in ("0", "", "nullptr"):
        preset = f", static_cast<{a.ctype}>({a.param.default})"
    kind = "InOut" if inout else "Out"
    if preset:
        hp = hargs if holder else "nullptr, nullptr"
        return f"tb::jni::{kind}<{a.ctype}, {JNI_OF[a.jtype]}> {w}({hp}{preset});", [f"{w}.addr()"]
    return f"tb::jni::{kind}<{a.ctype}, {JNI_OF[a.jtype]}> {w}{hparen};", [f"{w}.addr()"]


# In arguments whose Java value the native does not hand on: (interface, method, parameter)
# -> the C value passed instead. A typed value told not to copy octets would keep the
# native's temporary buffer, freed when the native returns: it always copies.
FORCED_IN = {
    ("VQSUserData", "VQUDSetOctetList", "copy"): "0",
}


def callee_name(m):
    if m.singleton_form:
        return m.c_name + ("WByObject" if m.text else "ByObject")
    return m.c_name + ("W" if m.text else "")


# ---- per interface ----

class Native:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def natives_of(js, it, fam, hand):
    """The natives of one interface in one family: records with the Java declaration, the
    export name, the id and (generated ones) the C++ body."""
    cls = family_class(it, fam)
    gen = cls + "NativeGenProxy"
    out, seen = [], {}
    for m in it.methods:
        if is_refused(m) and not dict(m.jni).get("plain"):
            continue
        jn = java_name(m) if fam == NEW else old_name(m)
        # The native's id: 100000 above the method's implementation id (one more in the
        # older package).
        nid = m.impl_id + 100000 + (0 if fam == NEW else 1)
        jk = dict(m.jni)
        # A native whose id the definition gives (a hand native outside the blocks).
        nid = jk.get("native_id" if fam == NEW else "native_id_old", nid)
        key = (it.name, m.name)
        by_hand = key in hand or key in HAND_NATIVES_MORE or bool(jk.get("hand"))
        if m.hand and not by_hand and key not in GENERATED_OVER_HAND_C and not jk.get("over_hand"):
            continue
        if key in hand or key in HAND_NATIVES_MORE:
            jret, jparams = hand_for(fam)[key]
            # "{self}" names the interface's own class in the family.
            jret = jret.replace("{self}", cls)
            jparams = [(t.replace("{self}", cls), nm) for t, nm in jparams]
        else:
            args, res = method_args(js, it, m, fam)
            jret = "String" if jk.get("text_result") else java_result(res)
            jparams = [(java_param(js, a, fam), a.name) for a in args]
        if jn in seen:
            raise JniError(f"{it.file}: two natives named '{jn}' in {gen}")
        if jn in OBJECT_FINALS and not jparams:
            raise JniError(f"{it.file}: native '{jn}' would hide a method of java.lang.Object")
        seen[jn] = True
        route = "hand" if by_hand else callee_name(m)
        if jk.get("text_result") and not by_hand:
            route = m.c_name + ("WByObject" if m.singleton_form else "W")
        check_stated(it, m, fam, nid, jret)
        if jk.get("step") and (by_hand or jparams or jret.endswith("[]") or jret in JNI_OF
                               or jk.get("charge") or jk.get("destroy") or jk.get("text_result")):
            raise JniError(f"{it.file}: {it.name}.{m.name}: a step is a generated native of no "
                           "arguments whose result is one object")
        n = Native(method=m, java=jn, export=export_name(gen, jn), id=nid, jret=jret, jparams=jparams,
                   hand=by_hand, route=route)
        if not n.hand:
            n.body = native_body(js, it, m, fam, n)
        out.append(n)
    return out


def jni_return(jret):
    """The JNI type of a native returning the Java type `jret`."""
    if jret == "void":
        return "void"
    if jret.endswith("[]"):
        return {"byte[]": "jbyteArray", "char[]": "jcharArray"}.get(jret, "jobjectArray")
    return JNI_OF.get(jret, "jobject")


def check_stated(it, m, fam, nid, jret):
    """A definition may state the native's route, id and JNI result (`jni = { ... }`): each
    must be what the generator makes of the method. The route is the wide C function
    exactly when text crosses, else the plain C function (which tests the object's level,
    table version and slot before it calls the slot)."""
    stated = dict(m.jni)
    if not stated:
        return
    where = f"{it.file}: {it.name}.{m.name}"
    if "call" in stated and stated["call"] != ("function" if m.text else "slot"):
        raise JniError(f"{where}: stated call '{stated['call']}' but "
                       f"{'text crosses' if m.text else 'no text crosses'}")
    if fam == NEW and "id" in stated and stated["id"] != nid:
        raise JniError(f"{where}: stated native id {stated['id']}, numbered {nid}")
    if "returns" in stated and stated["returns"] != jni_return(jret):
        raise JniError(f"{where}: stated JNI result {stated['returns']}, made {jni_return(jret)}")


def check_order(it, m, order, res, args, list_holders):
    """A native's own order (`jni = { order = ... }`) must have something to order."""
    if order is None:
        return
    where = f"{it.file}: {it.name}.{m.name}"
    holders = [a for a in args if a.direction != "in"]
    objects = [a for a in args if a.direction == "in" and a.letters == "o__"]
    others = [a for a in args if not (a.direction == "in" and a.letters == "o__")]
    if order == "result_first" and (res is None or not holders or it.release_order == "arguments_first"):
        raise JniError(f"{where}: order 'result_first' needs a result and a holder (and the frame's own release order)")
    if order == "array_first" and not list_holders:
        raise JniError(f"{where}: order 'array_first' needs a list holder")
    if order in ("objects_first", "objects_last") and not (objects or others):
        raise JniError(f"{where}: order '{order}' needs arguments")


def release_sequence(args, order):
    """The wrappers in the order the native gives them back: Java order, or the object
    arguments first or last (each group keeping its Java order)."""
    names = ["w_" + a.name for a in args]
    if order not in ("objects_first", "objects_last"):
        return names
    objects = ["w_" + a.name for a in args if a.direction == "in" and a.letters == "o__"]
    others = [n for n in names if n not in objects]
    return objects + others if order == "objects_first" else others + objects


def native_body(js, it, m, fam, n):
    args, res = method_args(js, it, m, fam)
    jres = "void" if res is None else jni_type(res.jtype, res.seq)
    if dict(m.jni).get("text_result"):
        jres = "jstring"
    params = ["JNIEnv *env", "jobject self"]
    for a in args:
        if a.direction in ("out", "inout"):
            params.append(f"jobject {a.name}")
        else:
            params.append(f"{jni_type(a.jtype, a.seq)} {a.name}")
    src = source_name(it, fam)
    lines = [f"// {it.name}.{m.name} id {n.id} -> {n.route}",
             f'extern "C" JNIEXPORT {jres} JNICALL {n.export}({", ".join(params)}) {{',
             f"    tb::jni::Frame f(env, self, {src}, {n.id}, {0 if fam == NEW else -1}, __LINE__, "
             "tb::jni::Receiver::FamilyProxy);"]
    decls, cargs_by_param = [], {}
    names = []
    text_result = bool(dict(m.jni).get("text_result"))
    if text_result:
        # The C function returns a new wide text, judged by the error seed.
        decls.append("tb::jni::StrOut r;")
    elif res is None:
        decls.append("tb::jni::NoResult r;")
    else:
        d, ca = wrapper(res, fam, js, holder=False)
        d = owned_or_secret(m, "result", d, n.id)
        decls.append(d.replace(f" w_{res.name}", " r", 1))
        ca = [x.replace(f"w_{res.name}", "r") for x in ca]
        if res.param is not None:
            cargs_by_param[res.param.name] = ca
    order = dict(m.jni).get("order")
    list_holders = []
    for a in args:
        d, ca = wrapper(a, fam, js, holder=a.direction != "in")
        d = owned_or_secret(m, a.param.name, d, n.id)
        decls.append(d)
        cargs_by_param[a.param.name] = ca
        names.append("w_" + a.name)
        if a.direction != "in" and a.seq:
            list_holders.append("w_" + a.name)
    check_order(it, m, order, res, args, list_holders)
    if order == "array_first":
        decls += [f"{w}.array_first();" for w in list_holders]
    lines += ["    " + d for d in decls]
    cargs = ["f.ending()" if dict(m.jni).get("ends_self") else "f.object"]
    for p in m.params:
        forced = FORCED_IN.get((it.name, m.name, p.name))
        cargs += [forced] if forced is not None else cargs_by_param[p.name]
    call = f"{n.route}({', '.join(cargs)})"
    wl = ", ".join(names)
    begin = f"f.begin({wl})"
    within = dict(m.jni).get("count_within")
    if within:
        # A count of the units of a text: one past the text's end is refused (107).
        count, text = within
        begin += (f" && tb::jni::count_within(f, \"{m.name}\", \"{count}\", \"{text}\", w_{ident(count)}.c(), "
                  f"w_{ident(text)}.count())")
    same = dict(m.jni).get("same_length")
    if same:
        names = ", ".join(f'"{x}"' for x in same)
        counts = ", ".join(f"w_{ident(x)}.count()" for x in same)
        begin += f" && tb::jni::same_length(f, \"{m.name}\", {{{names}}}, {{{counts}}})"
    if text_result:
        lines.append(f"    if ({begin}) {{")
        lines.append("        const int32_t seed = f.seed();")
        lines.append(f"        *r.addr() = {call};")
        lines.append("        f.value_done(seed);")
        lines.append("    }")
    elif m.result == "value":
        lines.append(f"    if ({begin}) {{")
        lines.append("        const int32_t seed = f.seed();")
        lines.append(f"        r.put({call});")
        lines.append("        f.value_done(seed);")
        lines.append("    }")
    else:
        lines.append(f"    if ({begin}) f.status({call});")
    released = release_sequence(args, order)
    tail = ", ".join(["r"] + released)
    end = "end_arguments_first" if it.release_order == "arguments_first" else "end"
    if order == "result_first":
        end = "end_result_first"
    lines.append(f"    return f.{end}({tail});")
    lines.append("}")
    return lines


def owned_or_secret(m, pname, decl, native_id):
    """The wrapper of a secret in (`jni.secret`: its copy wiped before it is freed), of an
    object out only the call holds (`jni.destroy`: destroyed when it does not reach Java) or
    of an object out that holds native memory of its own (`jni.charge`: its proxy is charged
    an estimate of it, kept per native)."""
    jk = dict(m.jni)
    charged = pname in jk.get("charge", ())
    if charged and not decl.startswith("tb::jni::ObjOut "):
        raise JniError(f"{m.name}: charge names an object out")
    charges = f", tb::jni::charges_of<{native_id}>()" if charged else ""
    destroy = jk.get("destroy", ())
    if charged and not (destroy and destroy[0] == pname):
        if decl.endswith("();") or decl.endswith(";") and "(" not in decl:
            return decl[:-1].rstrip("()") + f"({charges[2:]});"
        return decl[:-2] + f"{charges});"
    if pname in jk.get("secret", ()):
        for plain, secret in (("tb::jni::StrIn ", "tb::jni::SecretStrIn "),
                              ("tb::jni::BytesIn ", "tb::jni::SecretBytesIn ")):
            if decl.startswith(plain):
                return secret + decl[len(plain):]
        raise JniError(f"{m.name}: secret '{pname}' is neither a string nor a byte array in")
    if destroy and destroy[0] == pname:
        if len(destroy) != 2 or not decl.startswith("tb::jni::ObjOut "):
            raise JniError(f"{m.name}: destroy names an object out and its C function")
        decl = "tb::jni::OwnedObjOut " + decl[len("tb::jni::ObjOut "):]
        if decl.endswith("();") or decl.endswith(";") and "(" not in decl:
            return decl[:-1].rstrip("()") + f"(&{destroy[1]}{charges});"
        return decl[:-2] + f", &{destroy[1]}{charges});"
    return decl


def source_name(it, fam):
    if fam == NEW and it.java_class:
        return f'u"gen_java/c/{split(it.java_class)[1]}NativeGenProxy"'
    if fam == NEW:
        return f'u"gen_java/c/{it.name}NativeGenProxy"'
    return f'u"gen_java/c_old/{it.name}OldNativeGenProxy"'


def natives_source(js, it, fam, natives, header_of):
    gen = family_class(it, fam) + "NativeGenProxy"
    lines = [f"// generated from {it.file} — do not edit",
             f"// The natives of {gen}.",
             "#include \"jnibind/jni_frame.h\"", ""]
    if natives:
        # The declarations javac wrote: a native that differs from its Java declaration
        # does not compile.
        lines += [f"#include \"{header_of(gen)}\"", f"#include \"{it.name}.h\""]
        lines += [f"#include \"{h}\"" for h in HAND_C_HEADERS.get(it.name, [])] + [""]
    for n in natives:
        if n.hand:
            lines.append(f"// {it.name}.{n.method.name} id {n.id}: written by hand")
            continue
        lines += n.body
        lines.append("")
    return "\n".join(lines).rstrip() + "\n"


def jni_header_name(java_class):
    # javac names the header after the class with "." and "$" as "_", unescaped otherwise.
    return java_class.replace(".", "_").replace("$", "_") + ".h"


# ---- the Java side ----

def throws(fam):
    return f" throws {ROOT[fam]}.error.VEXOException"


def java_decl(n, fam, native):
    ps = ", ".join(f"{t} {nm}" for t, nm in n.jparams)
    mods = "public native " if native else ""
    return f"    {mods}{n.jret} {n.java}({ps}){throws(fam)};"


# Where the Java interfaces of the system's classes go (`jni = { system = true }` on an
# interface): a key of the Java files prefixed with this is written beside the system's
# classes (tamberly.jar), not the binding's.
SYSTEM_PREFIX = "system:"


def system_decl(n, fam, simple):
    """A method of an interface of the system's classes: a default method that throws, for
    the system's own stand-in proxies (made when the binding's classes are not on the class
    path, so they have no natives); every proxy of the binding overrides it."""
    ps = ", ".join(f"{t} {nm}" for t, nm in n.jparams)
    return (f"    default {n.jret} {n.java}({ps}){throws(fam)} {{\n"
            f"        throw new {ROOT[fam]}.error.VEXOException(\"{simple}.{n.java}: the Java binding "
            f"(jnibind.jar and its library) is not loaded\");\n    }}")


def java_files(js, it, fam, natives):
    cls = family_class(it, fam)
    pkg, simple = split(cls)
    path = pkg.replace(".", "/")
    files = {}
    base = js.base_of(it)
    if base is not None and (fam == NEW or has_old(base)):
        bcls = family_class(base, fam)
        base_iface, base_gen = bcls, bcls + "NativeGenProxy"
    else:
        # Every proxy of the current package can ask its object for another interface.
        base_iface = ROOT[fam] + ".VQSObject"
        base_gen = "com.Tamberly.VQSObjectNativeProxy" if fam == NEW else "com.vexo.VEXOProxy"
    head = f"// generated from {it.file} — do not edit\npackage {pkg};\n\n"
    if not js.interface_exists_by_hand(cls):
        system = is_system(it)
        if system and (base is None or not is_system(base)):
            # The system's classes hold no interface of the binding: the base's methods
            # reach Java through the proxy class, which extends the base's.
            base_iface = ROOT[fam] + ".VQSObject"
        body = [f"/** The interface {simple} of the system, for Java code that uses or implements it. */",
                f"public interface {simple} extends {base_iface} {{"]
        body += [system_decl(n, fam, simple) if system else java_decl(n, fam, False) for n in natives]
        body.append("}")
        files[(SYSTEM_PREFIX if system else "") + f"{path}/{simple}.java"] = head + "\n".join(body) + "\n"
    implements = f" implements {simple}" if js.implementable(cls) else ""
    ppkg, psimple = split(proxy_class(it, fam))
    # The steps of a walk: the proxy class's method hands on the native's result with its
    # keeper (VEXOProxy.Proxy_Kept). Its natives are then called through that class alone:
    # the class of the natives can be extended only in its own package, by the proxy class.
    steps = [n for n in natives if dict(n.method.jni).get("step")]
    if steps and ppkg != pkg:
        raise JniError(f"{it.file}: the steps of {simple} need its proxy class in {pkg}")
    body = [f"/** The natives of {simple}: each calls the method of the object behind the proxy. */",
            f"public class {simple}NativeGenProxy extends {base_gen}{implements} {{",
            "    static {",
            f"        com.vexo.Natives.{'loadBinding' if fam == NEW else 'loadLegacyBinding'}();",
            "    }", "",
            f"    {'' if steps else 'protected '}{simple}NativeGenProxy() {{}}", ""]
    body += [java_decl(n, fam, True) for n in natives]
    body.append("}")
    files[f"{path}/{simple}NativeGenProxy.java"] = head + "\n".join(body) + "\n"
    proxy = [f"/** The proxy that the bridge makes for an object of {simple}. */",
             f"public class {psimple} extends {simple if ppkg == pkg else cls}NativeGenProxy {{",
             f"    public {psimple}() {{}}"]
    for n in steps:
        proxy += ["", "    @Override",
                  f"    public {n.jret} {n.java}(){throws(fam)} {{",
                  f"        return Proxy_Kept(super.{n.java}());", "    }"]
    proxy.append("}")
    files[f"{ppkg.replace('.', '/')}/{psimple}.java"] = (
        f"// generated from {it.file} — do not edit\npackage {ppkg};\n\n" + "\n".join(proxy) + "\n")
    return files


def object_holder_values(js, it, n, fam):
    """{holder class: Java type of its value} of a generated native's object outs, from the
    arguments themselves: the holder of one object whose class name ends in "List" (a
    NodeList) carries that object, not an array."""
    args, _ = method_args(js, it, n.method, fam)
    out = {}
    for a in args:
        if a.direction in ("out", "inout") and a.letters == "o__":
            out[holder_class(js, a, fam)[0]] = a.jtype + ("[]" if a.seq else "")
    return out


def holder_files(js, used):
    """Holder classes of object outs that no hand-written class provides."""
    files = {}
    for holder, value in sorted(used.items()):
        if holder in js.hand:
            continue
        pkg, simple = split(holder)
        files[f"{pkg.replace('.', '/')}/{simple}.java"] = (
            "// generated — do not edit\n"
            f"package {pkg};\n\n"
            "/** Carries a value out of a call. */\n"
            f"public final class {simple} {{\n"
            f"    public {value} value;\n\n"
            f"    public {simple}() {{}}\n\n"
            f"    public {simple}({value} value) {{\n"
            "        this.value = value;\n"
            "    }\n"
            "}\n")
    return files


# Natives written by hand (jnibind/src): the C functions keep the C library's stream
# argument order, or the Java form differs from the signature's. (Java result, parameters).
HAND_NATIVES = {
    ("DataPool", "DPRead"): ("int", [("OctetListHolder", "buffer"), ("int", "size"), ("int", "count")]),
    ("DataPool", "DPWrite"): ("int", [("byte[]", "data"), ("int", "size"), ("int", "count")]),
    ("DataPool", "DPEof"): ("boolean", []),
    ("DataPool", "DPClose"): ("void", []),
    ("DataPool", "DPPutc"): ("short", [("short", "c")]),
    ("DataPool", "DPUnGetc"): ("short", [("short", "c")]),
    ("DataPool", "DPGets"): ("String", [("StringHolder", "buffer"), ("short", "n")]),
    ("DataPool", "DPBigRead"): ("void", [("OctetListHolder", "buffer")]),
    ("DataPool", "DPBigWrite"): ("void", [("byte[]", "data")]),
    ("DataPool", "DPReadAvailableIntoBuffer"): ("int", [("byte[]", "buffer")]),
}


def hand_for(fam):
    """The hand natives' declarations with the family's holder classes ("{root}" in a type
    names the family's package)."""
    out = {}
    for key, (ret, params) in {**HAND_NATIVES, **HAND_NATIVES_MORE}.items():
        node = "FormNodeP" if fam == NEW else "formNodeP"
        out[key] = (ret, [(ROOT[fam] + "." + t if t.endswith("Holder")
                           else t.replace("{root}", ROOT[fam]).replace("{node}", node), n)
                          for t, n in params])
    return out


# More natives written by hand: the character array of ReadChars (the signature carries
# it as a string), and DPCopyFile, whose closing flag destroys both pools: the native
# closes them itself after the copy, giving up both proxies' handles first.
HAND_NATIVES_MORE = {
    ("InputDataStream", "ReadChars"): ("char[]", [("int", "count")]),
    ("DataPool", "DPCopyFile"): ("void", [("{root}.io.DataPool", "destination"), ("short", "closeBoth")]),
    # A form's change lists: the nodes changed, as an array of the family's node proxies.
    ("formNodeP", "ZFLGetChangeList"): ("{self}[]", []),
    # The literal with an encoding: the text and its byte count through holders, the text
    # in as a string (the count Java passes is not the byte count the C function takes).
    ("formNodeP", "ZFLGetLiteralWithEncoding"): ("void", [("int", "encoding"), ("StringHolder", "literal"),
                                                          ("IntHolder", "length")]),
    ("formNodeP", "ZFLSetLiteralWithEncoding"): ("void", [("int", "encoding"), ("String", "literal"),
                                                          ("int", "length")]),
    # The edit checks' texts (the definitions give no result: the C functions return them).
    ("FTCheckRec", "FTGetFieldTemplate"): ("String", []),
    ("FTCheckRec", "FTGetMessage"): ("String", []),
    ("FTCheckRec", "FTGetOutputString"): ("String", []),
    ("FTCheckRec", "FTGetOutputStringEx"): ("String", []),
    ("FTCheckRec", "FTGetMessageEx"): ("String", []),
    ("FTCheckRec", "FTGetFieldTemplateEx"): ("String", []),
    ("FTManager", "FTGetFieldTemplateByNode"): ("String", [("{root}.xfdl.{node}", "node")]),
    ("FTManager", "FTGetMessageByNode"): ("String", [("{root}.xfdl.{node}", "node")]),
    ("FTManager", "FTGetOutputStringByNode"): ("String", [("{root}.xfdl.{node}", "node")]),
    ("formNodeP", "ZFLGetFormatChangeList"): ("{self}[]", []),
}

# Methods whose C functions are written by hand but keep the signature's prototype (the
# wide form takes the object, then the outs in order): their natives are generated.
GENERATED_OVER_HAND_C = {
    ("DictionaryIterator", "GetNext"),
    ("DictionaryIterator", "GetNextWithLock"),
    ("StringDictionaryIterator", "GetNextString"),
    ("StringDictionary", "ConvertToStringList"),
}


# The headers of those hand-written C functions.
HAND_C_HEADERS = {
    "DictionaryIterator": ["tamberly/dictionary_functions.h"],
    "StringDictionaryIterator": ["tamberly/dictionary_functions.h"],
    "StringDictionary": ["tamberly/dictionary_functions.h"],
    "formNodeP": ["tamberly/formnode_functions.h"],
    "FTCheckRec": ["tamberly/edit_check_functions.h"],
    "FTManager": ["tamberly/edit_check_functions.h"],
    "FormTraverser": ["tamberly/edit_check_functions.h"],
    "FunctionCall": ["tamberly/function_call_functions.h"],
    "FunctionCallManager": ["tamberly/function_call_functions.h"],
    "XFDL": ["tamberly/xfdl_functions.h"],
}
# The form nodes' C functions, for the forms the XFDL natives destroy (`jni.destroy`).
HAND_C_HEADERS["XFDL"] = HAND_C_HEADERS["XFDL"] + ["formNodeP.h"]


def jni_locations(table_text):
    """(header, source) of the native ids' names (each native's JNI export name), sorted by
    id, for the message bundle's location names."""
    rows = []
    for line in table_text.splitlines():
        nid, name = line.split("\t")[:2]
        rows.append((int(nid), name))
    rows.sort()
    head = "\n".join([
        "// generated — do not edit", "// The Java natives' location ids with their names.", "#pragma once", "",
        "#include <cstddef>", "#include <cstdint>", "", "namespace tb::gen::jni {", "",
        "struct LocationName {", "    int32_t id;", "    const char *name;", "};", "",
        "// Sorted by id.", "extern const LocationName kLocations[];", "extern const size_t kLocationCount;", "",
        "// The name of an id, or null.", "const char *location_name(int32_t id);", "",
        "} // namespace tb::gen::jni", ""])
    src = ["// generated — do not edit", '#include "jni_locations.h"', "", "#include <algorithm>", "",
           "namespace tb::gen::jni {", "", "const LocationName kLocations[] = {"]
    src += [f'    {{{i}, "{n}"}},' for i, n in rows]
    src += ["};", f"const size_t kLocationCount = {len(rows)};", "",
            "const char *location_name(int32_t id) {",
            "    const LocationName *end = kLocations + kLocationCount;",
            "    const LocationName *it = std::lower_bound(kLocations, end, id,",
            "        [](const LocationName &l, int32_t v) { return l.id < v; });",
            "    return it != end && it->id == id ? it->name : nullptr;",
            "}", "", "} // namespace tb::gen::jni", ""]
    return head, "\n".join(src)


def jni_outputs(interfaces, hand_classes, hand_natives=None, families=(NEW, OLD)):
    """(C++ files per family, Java files, the table of natives). `hand_natives` maps
    (interface, method) to (Java result, [(Java type, name)]) for methods whose natives are
    written by hand."""
    if hand_natives is None:
        hand_natives = HAND_NATIVES
    js = JavaSet(interfaces, hand_classes)
    cpp = {NEW: {}, OLD: {}}
    java, table, holders = {}, [], {}
    for it in sorted(interfaces, key=lambda i: i.name):
        for fam in families:
            if fam == OLD and not has_old(it):
                continue
            natives = natives_of(js, it, fam, hand_natives)
            for n in natives:
                for t, _ in n.jparams:
                    if t.endswith("Holder") and t.rpartition(".")[2] not in HOLDER_OF.values() \
                            and t.rpartition(".")[2] not in LIST_HOLDER_OF.values():
                        value = t[:-len("ListHolder")] + "[]" if t.endswith("ListHolder") else t[:-len("Holder")]
                        holders[t] = value
                if not n.hand:
                    holders.update(object_holder_values(js, it, n, fam))
                table.append((n.id, n.export, fam, n.route))
            gen = family_class(it, fam) + "NativeGenProxy"
            cpp[fam][f"{it.name}_jni.cpp"] = natives_source(js, it, fam, natives, jni_header_name)
            java.update(java_files(js, it, fam, natives))
    java.update(holder_files(js, holders))
    table.sort()
    ids = {}
    for nid, name, fam, route in table:
        if nid in ids:
            raise JniError(f"native id {nid} of {name} is also {ids[nid]}")
        ids[nid] = name
    text = "".join(f"{nid}\t{name}\t{fam}\t{route}\n" for nid, name, fam, route in table)
    return cpp, java, text


# ---- the bridge's table of Java method names ----

def descriptor_of(jtype):
    """The JNI descriptor of a Java type as the declarations spell it ("int", "byte[]",
    "com.Tamberly.StringHolder")."""
    if jtype.endswith("[]"):
        return "[" + descriptor_of(jtype[:-2])
    if jtype == "void":
        return "V"
    if jtype in SIG_OF:
        return SIG_OF[jtype]
    return "L" + jtype.replace(".", "/") + ";"


def method_descriptor(n):
    return "(" + "".join(descriptor_of(t) for t, _ in n.jparams) + ")" + descriptor_of(n.jret)


def java_method_rows(interfaces, hand_natives=None):
    """(interface, operation, Java name, descriptor) for every method that a Java object can
    implement: the interface and operation as the C proxies of the system's classes name
    them in their requests (the current package: the newer class name and the definition's
    Java name; the older package: the class name and the C method name), the Java name and
    descriptor as the generated Java interface declares the method."""
    if hand_natives is None:
        hand_natives = HAND_NATIVES
    js = JavaSet(interfaces, {})
    rows = {}
    for it in sorted(interfaces, key=lambda i: i.name):
        for fam in (NEW, OLD):
            if fam == OLD and not has_old(it):
                continue
            for n in natives_of(js, it, fam, hand_natives):
                m = n.method
                # The registered class name, as the C proxies name it in their requests.
                key = (new_class(it) if fam == NEW else it.class_name, m.java if fam == NEW else m.name)
                row = (n.java, method_descriptor(n))
                if rows.get(key, row) != row:
                    raise JniError(f"{it.file}: two Java forms of {key[0]}.{key[1]}")
                rows[key] = row
    return sorted((k[0], k[1], v[0], v[1]) for k, v in rows.items())


def java_method_table(interfaces, hand_natives=None):
    """The rows as a C++ initializer list, sorted by interface and operation."""
    lines = ["// generated from the interface definitions — do not edit",
             "// {interface, operation, Java name, JNI descriptor}, sorted by interface and operation."]
    for cls, op, name, desc in java_method_rows(interfaces, hand_natives):
        lines.append(f'{{"{cls}", "{op}", "{name}", "{desc}"}},')
    return "\n".join(lines) + "\n"
