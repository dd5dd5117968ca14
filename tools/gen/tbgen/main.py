"""Command line of the generator."""
import argparse
import dataclasses
import json
import os
import sys

from . import emit, emit_jni, emit_skel, emit_transl, resolve


def outputs(interfaces, set_name, sources, only=None):
    """Every file of the set: name -> content. Sorted, deterministic."""
    files = {}
    for it in interfaces:
        if only and it.name != only:
            continue
        files[f"{it.name}_impl.h"] = emit.impl_header(it)
        if it.c_functions:
            files[f"{it.name}.h"] = emit.public_header(it)
            files[f"{it.name}_stub.cpp"] = emit.stub(it)
        else:
            files[f"{it.name}.h"] = emit_skel.declared_header(it)
            files[f"{it.name}_stub.cpp"] = emit_skel.declared_stub(it)
    if not only:
        rows = resolve.location_names(interfaces)
        files[f"{set_name}_locations.h"] = emit.locations_header(set_name, sources)
        files[f"{set_name}_locations.cpp"] = emit.locations_source(set_name, sources, rows)
    return dict(sorted(files.items()))


def write_changed(out_dir, files):
    """Writes only the files whose content changed; returns the names written."""
    os.makedirs(out_dir, exist_ok=True)
    written = []
    for name, text in files.items():
        path = os.path.join(out_dir, name)
        data = text.encode("utf-8")
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        except FileNotFoundError:
            pass
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
        written.append(name)
    return written


def dump(interfaces):
    def conv(o):
        if dataclasses.is_dataclass(o):
            return {f.name: conv(getattr(o, f.name)) for f in dataclasses.fields(o)}
        if isinstance(o, (list, tuple)):
            return [conv(x) for x in o]
        if isinstance(o, dict):
            return {k: conv(v) for k, v in sorted(o.items())}
        return o
    return json.dumps([conv(i) for i in interfaces], indent=1, sort_keys=True)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="tbgen", description="Generate the C interface functions.")
    ap.add_argument("--profiles", required=True, help="the profiles file")
    ap.add_argument("--root", default=".", help="folder that definition names are relative to")
    ap.add_argument("--out", help="output folder")
    ap.add_argument("--set", default="gen", dest="set_name", help="name of the location table")
    ap.add_argument("--expect", help="comma-separated interface names the build expects")
    ap.add_argument("--only", help="emit one interface only")
    ap.add_argument("--dump-model", action="store_true", help="print the resolved model as JSON")
    ap.add_argument("--skel", action="store_true",
                    help="write the declarations (<I>_skel.cpp, <set>_skels.h) instead of the C functions")
    ap.add_argument("--transl", action="store_true",
                    help="write the C translators (<I>_transl.cpp, <set>_transl.h, the tables) instead")
    ap.add_argument("--matrix-order", help="file of definition names: the order of the new-name proxies")
    ap.add_argument("--bases", action="append", default=[],
                    help="a definition of another set that the definitions derive from (repeatable)")
    ap.add_argument("--jni", action="store_true",
                    help="write the Java natives (--out: jnibind, --legacy-out: jnilegacy) and the Java classes")
    ap.add_argument("--legacy-out", help="output folder of the older package's natives (--jni)")
    ap.add_argument("--java-out", help="output folder of the Java classes (--jni)")
    ap.add_argument("--java-system-out", help="with --jni: where the Java interfaces of the system's classes go")
    ap.add_argument("--java-src", action="append", default=[],
                    help="a folder of hand-written Java classes that the generated ones use (--jni)")
    ap.add_argument("--java-methods",
                    help="write the bridge's table of the Java names and descriptors of the methods to this file")
    ap.add_argument("definitions", nargs="+")
    a = ap.parse_args(argv)
    try:
        profiles = resolve.load_profiles(a.profiles)
        interfaces, base_interfaces = resolve.load_definitions(a.definitions, profiles, a.root, a.bases,
                                                               with_bases=True)
    except resolve.DefinitionError as e:
        for line in e.errors:
            print(line, file=sys.stderr)
        return 1
    names = [i.name for i in interfaces]
    if a.only and a.only not in names:
        print(f"--only: no interface '{a.only}'", file=sys.stderr)
        return 1
    if a.dump_model:
        sel = [i for i in interfaces if not a.only or i.name == a.only]
        print(dump(sel))
        return 0
    if a.java_methods:
        try:
            text = emit_jni.java_method_table(interfaces)
        except emit_jni.JniError as e:
            print(str(e), file=sys.stderr)
            return 1
        folder, name = os.path.split(os.path.abspath(a.java_methods))
        write_changed(folder, {name: text})
        return 0
    if a.expect is not None and sorted(a.expect.split(",")) != sorted(names):
        print(f"the build expects interfaces {sorted(a.expect.split(','))}, the definitions hold {sorted(names)}",
              file=sys.stderr)
        return 1
    if not a.out:
        print("--out is needed to write files", file=sys.stderr)
        return 1
    sources = sorted(i.file for i in interfaces)
    if a.jni:
        if not a.legacy_out or not a.java_out:
            print("--jni needs --legacy-out and --java-out", file=sys.stderr)
            return 1
        hand_classes = {}
        for folder in a.java_src:
            for dirpath, _, names in os.walk(folder):
                for n in names:
                    if n.endswith(".java"):
                        rel = os.path.relpath(os.path.join(dirpath, n[:-5]), folder)
                        with open(os.path.join(dirpath, n), encoding="utf-8") as f:
                            is_interface = f"interface {n[:-5]} " in f.read()
                        hand_classes[rel.replace(os.sep, ".")] = is_interface
        try:
            cpp, java, table = emit_jni.jni_outputs(interfaces, hand_classes)
        except emit_jni.JniError as e:
            print(str(e), file=sys.stderr)
            return 1
        loc_h, loc_cpp = emit_jni.jni_locations(table)
        write_changed(a.out, dict(cpp[emit_jni.NEW], **{"natives.tsv": table}))
        write_changed(os.path.join(a.out, "locations"), {"jni_locations.h": loc_h, "jni_locations.cpp": loc_cpp})
        write_changed(a.legacy_out, cpp[emit_jni.OLD])
        system = {n[len(emit_jni.SYSTEM_PREFIX):]: t for n, t in java.items() if n.startswith(emit_jni.SYSTEM_PREFIX)}
        java = {n: t for n, t in java.items() if not n.startswith(emit_jni.SYSTEM_PREFIX)}
        if system and not a.java_system_out:
            print("--java-system-out is needed: interfaces of the system's classes are defined", file=sys.stderr)
            return 1
        write_changed(a.java_out, dict(java, **{"sources.txt": "".join(
            os.path.join(a.java_out, n) + "\n" for n in sorted(java))}))
        if system:
            write_changed(a.java_system_out, system)
        return 0
    if a.transl:
        order = []
        if a.matrix_order:
            with open(a.matrix_order, encoding="utf-8") as f:
                order = [w for line in f for w in line.split("#")[0].split()]
        write_changed(a.out, emit_transl.transl_outputs(interfaces, base_interfaces, a.set_name, order))
    elif a.skel:
        write_changed(a.out, emit_skel.skel_outputs(interfaces, a.set_name, sources, a.only, base_interfaces))
    else:
        write_changed(a.out, outputs(interfaces, a.set_name, sources, a.only))
    return 0
