#!/usr/bin/env python3
"""Every place the programs and libraries write a file by its name, found in the sources.

A user's file (a form saved, a document written, an enclosure or instance extracted, a
file coded or copied, a configuration file, a text a person saves from a dialog) is written
through platform::FileReplacement (platform/replace_file.h), which keeps the file's owner,
group, mode and attributes, writes in place where it must, writes a FIFO or a character
device as a stream and refuses a folder, a block device or a socket. Every other write of a file by
name is of a file the program makes for itself (its spool, logs, stores, sockets, the
server's exchange files of a CGI run) or an open the interface offers a caller as such
(ZUFopen, ZUopen, DPOpenFile): each such source file is listed below with how many of
those writes it holds and why. A write found elsewhere, or a count that changed, fails the
check, naming the line: a new write of a user's file goes through the replacement.

Every public writer of a user's file (each C function and Java method of the interface that
reaches the replacement, found from the definitions in idl/ and the sources) has a row in
the tests that run every writer over files that are no plain new file (DOOR_TABLES); a
writer without a row fails the check, naming it.

Usage: check_file_writes.py --root <source tree> [--list] [--writers]
"""
import argparse
import os
import re
import sys

# Folders of the tree that hold no program code (tests, benchmarks, fuzz targets, examples
# for programmers, the build).
SKIPPED = {"tests", "test", "bench", "fuzz", "examples", "gen-test", ".git"}

# The replacement itself.
REPLACEMENT = "platform/replace_file.cpp"

# Source file -> (writes by name, why they are no user's file).
OWN_FILES = {
    "platform/x509/stores.cpp": (1, "the certificate store's own file, renamed into place"),
    "viewer/extensions/spellcheck/src/spell/speller.cpp": (2, "the speller's own word list"),
    "viewer/src/registration/xdg_registration.cpp": (2, "the desktop's registration files of the viewer"),
    "viewer/src/app/plugin_map.cpp": (2, "the viewer's own map of plug-ins"),
    "viewer/src/app/startup_files.cpp": (2, "the viewer's own start-up files, made new (O_EXCL)"),
    "viewer/src/document/request_queue.cpp": (1, "a spool file the viewer made for a request"),
    "viewer/src/site/display_site.cpp": (1, "the viewer's socket, bound under a name of its own"),
    "capilib/src/debuglog/debuglog.cpp": (1, "the debug log, in the log folder"),
    "urlagent/src/channel/channel_module.cpp": (1, "the agent's spool file of a request's answer"),
    "urlagent/src/auth/auth_store.cpp": (2, "the agent's own store of credentials"),
    "urlagent/src/url/http_transfer.cpp": (2, "spool files of request bodies (mkstemps)"),
    "urlagent/src/url/archive.cpp": (3, "spool files of the archive's requests"),
    "urlagent/src/url/url_module.cpp": (1, "a display copy in the spool (mkstemps)"),
    "urlagent/src/browser/browser.cpp": (2, "the agent's marker file"),
    "urlagent/src/cgi/wincgi_module.cpp": (2, "the web server's output file of a Windows CGI run, made new"),
    "urlagent/src/cgi/cgi_module.cpp": (2, "the agent's files of a CGI request's body and answer"),
    "urlagent/src/cgi/answer.cpp": (2, "the CGI answer's exchange file"),
    "urlagent/src/testmode/test_module.cpp": (1, "the test mode's answer file in the spool"),
    "urlagent/mail/mail_request.cpp": (2, "the mail's own message and attachment copies"),
    "hosting/trace/hosttrace.cpp": (1, "the host's trace log"),
    "hosting/plughost/plughost.cpp": (1, "the plug-in host's log"),
    "bindmodel/src/fragments/store.cpp": (2, "the data model's own store of fragments"),
    "core/src/util/util_file.cpp": (3, "ZUFopen and ZUopen (opens a caller asks for by name) and ZUCreateTempFile"),
    "core/src/datapool/datapool.cpp": (2, "a temporary pool's own file, and a file pool reopened in another mode"),
    "core/src/datapool/manager.cpp": (1, "DPOpenFile (an open a caller asks for by name)"),
    "core/src/errors/err_objects.cpp": (1, "the error log"),
    "core/src/errors/err_flat_handlers.cpp": (1, "the error log"),
    "core/src/eventchannel/transport.cpp": (1, "the event channel's socket, bound under a name of its own"),
}

WRITE_FLAGS = re.compile(r"\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")
CALLS = [
    # fopen and ZUFopen with a mode that writes, or a mode given by a variable.
    ("fopen", re.compile(r"\b(?:std::)?(?:fopen|ZUFopen)\s*\([^;]*?,\s*(\"[^\"]*\"|[A-Za-z_][\w.]*(?:\(\))?)")),
    # open and openat with flags that write, or with flags in a variable.
    ("open", re.compile(r"(?:(?<![\w.>:])|::)(open|openat)\s*\(([^;]*)")),
    ("ofstream", re.compile(r"\bofstream\b")),
    ("QFile", re.compile(r"QIODevice::(WriteOnly|ReadWrite|Append)|\bQSaveFile\b")),
    ("DPOpenFile", re.compile(r"\bDPOpenFileW?\s*\([^;]*?,\s*u?\"([^\"]*)\"")),
    ("rename", re.compile(r"(?:::|std::)(rename|renameat)\s*\(|(?<![\w.>:])renameat\s*\(")),
    ("Java", re.compile(r"\bFileOutputStream\b|\bFiles\.(write|writeString|newOutputStream|newBufferedWriter|copy|move)\b")),
]


TYPE_WORDS = {"const", "char", "TBWChar", "std"}


def writes(line, following, before=""):
    """Whether the line (with the next line, for a call broken over two) writes a file;
    `before` is the text of the lines before it, where flags held in a variable are set."""
    for kind, pattern in CALLS:
        m = pattern.search(line)
        if not m:
            continue
        if kind == "fopen":
            mode = m.group(1)
            if mode.startswith('"'):
                return any(c in mode for c in "wa+")
            return mode not in TYPE_WORDS  # a declaration names its parameter's type
        if kind == "open":
            # The next line belongs to the call only when the call goes on there.
            args = m.group(2) + ("" if line.rstrip().endswith((";", "{")) else " " + following)
            if "O_" not in args and "flags" not in args:
                return False  # a method of that name, or a call without flags
            if WRITE_FLAGS.search(args):
                return True
            if "flags" not in args:
                return False
            # Flags in a variable: as the nearest assignment before the call and what is
            # added to them after it set them, else counted as a write.
            set_at = before.rfind("flags =")
            return set_at < 0 or bool(WRITE_FLAGS.search(before[set_at:]))
        if kind == "DPOpenFile":
            return any(c in m.group(1) for c in "wa+")
        return True
    return False


def scan(root):
    """Every write of a file by name: (relative path, line number, text)."""
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED and not d.startswith("build"))
        for name in sorted(files):
            if not name.endswith((".cpp", ".cc", ".c", ".h", ".java")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().split("\n")
            for i, line in enumerate(lines):
                stripped = line.strip()
                if stripped.startswith(("//", "*", "/*", "#")):
                    continue
                code = line.split("//")[0]
                if writes(code, lines[i + 1] if i + 1 < len(lines) else "", "\n".join(lines[max(0, i - 15):i])):
                    found.append((rel, i + 1, stripped))
    return found


def check(root, own=OWN_FILES):
    """The faults: one text per site or count that is not as listed."""
    by_file = {}
    for rel, number, text in scan(root):
        by_file.setdefault(rel, []).append((number, text))
    faults = []
    for rel, sites in sorted(by_file.items()):
        if rel == REPLACEMENT:
            continue
        if rel not in own:
            for number, text in sites:
                faults.append(f"{rel}:{number}: writes a file by its name ({text}); a user's file is written "
                              f"through platform::FileReplacement, and a file of the program's own is listed "
                              f"in scripts/check_file_writes.py with its reason")
            continue
        count, why = own[rel]
        if len(sites) != count:
            lines = ", ".join(str(n) for n, _ in sites)
            faults.append(f"{rel}: {len(sites)} writes of a file by name (lines {lines}) where {count} are listed "
                          f"({why}); a new one that writes a user's file goes through platform::FileReplacement")
    for rel in sorted(set(own) - set(by_file)):
        faults.append(f"{rel}: listed with {own[rel][0]} writes of its own files, but none is found: remove it from the list")
    return faults


# ---- the writers of a user's file and the tests' tables of them ----
#
# Every public door that reaches the replacement: the functions that make a
# platform::FileReplacement, and every function that calls one of them (by name, a static
# function or one of an unnamed namespace only from its own file), up to the interface's
# entry points as the definitions in idl/ name them: a legacy function by its `core`
# implementation, an interface method by the implementation its slot is given, a
# hand-written flat function or JNI native by its own name. Each such door is a row of the
# tables of the tests that run every writer over what is no plain new file: the C doors in
# every text form (the name and its W form) in DOOR_TESTS' C table, and the Java methods of
# the interfaces that have a Java class in its Java table.

# The tests whose tables list every writer, and how their rows are found: (file, the texts
# the tables start at, the pattern of a row's name). A C table is the function of that
# name, a Java table the array's braces.
DOOR_TABLES = {
    "C": ("formnodes/tests/system_saving.cpp",
          ("std::vector<Door> file_doors(", "std::vector<Door> written_back_doors("), r'^\s*\{"([^",]+)'),
    "Java": ("jnibind/test/FormsTest.java", ("String[] doors = {",), r'"(\w+)"'),
}

KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype", "noexcept",
            "static_assert", "defined", "operator", "new", "delete", "throw", "case", "do", "else", "try"}

_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|^[ \t]*#[^\n]*(?:\\\n[^\n]*)*',
                    re.S | re.M)


def strip_code(text):
    """The code without comments, literals (strings kept as "") and preprocessor lines; the
    lines stay where they were."""
    def blank(m):
        t = m.group(0)
        keep = '""' if t.startswith(('"', 'R"')) else "''" if t.startswith("'") else ""
        return keep + "\n" * t.count("\n")
    return _TOKEN.sub(blank, text)


_PUNCT = re.compile(r"[{};]")
_BRACE = re.compile(r"[{}]")


def _closing(code, at):
    """The position after the brace that closes the one opened just before `at`."""
    depth = 1
    for m in _BRACE.finditer(code, at):
        depth += 1 if m.group() == "{" else -1
        if depth == 0:
            return m.end()
    return len(code)


def definitions(code):
    """The function definitions of stripped code: (name, body, file-local), where name is
    the last part of a qualified name (a JNI native's: "java:" and the Java method's name)
    and file-local tells a static function or one in an unnamed namespace."""
    found = []
    scopes = []  # per open brace of a namespace or a class: "ns", "anon", "class"
    start = 0
    m = _PUNCT.search(code)
    while m:
        c, i = m.group(), m.start()
        nxt = i + 1
        if c == ";":
            start = nxt
        elif c == "}":
            if scopes:
                scopes.pop()
            start = nxt
        else:
            header = code[start:i]
            name = function_name(header)
            if name:
                end = _closing(code, nxt)
                local = "anon" in scopes or re.search(r"(^|\s)static\s", header) is not None
                found.append((name, code[nxt:end - 1], local))
                nxt = start = end
            elif re.search(r"\bnamespace\s*$", header):
                scopes.append("anon")
                start = nxt
            elif re.search(r"\bnamespace\b", header) or re.search(r'\bextern\s*""\s*$', header):
                scopes.append("ns")
                start = nxt
            elif re.search(r"\b(class|struct|union)\b", header):
                scopes.append("class")
                start = nxt
            else:
                # An initialiser, an enumeration or a block outside a function: skipped whole.
                nxt = start = _closing(code, nxt)
        m = _PUNCT.search(code, nxt)
    return found


def function_name(header):
    """The name a definition's header declares, or None where the brace opens no function."""
    h = header.strip()
    # Trailing qualifiers, a trailing return type and a constructor's initialisers.
    h = re.sub(r"\)\s*(?:const|override|final|noexcept(?:\([^)]*\))?|&|&&|\s)*(?:->[^()]*?)?\s*(?:\btry)?$", ")", h)
    h = re.sub(r"\)\s*(?:try\s*)?:\s*[\w:]+\s*[({].*$", ")", h, flags=re.S)
    if not h.endswith(")") or re.search(r"\bJNIEXPORT\b", h) is None and "=" in h.split("(")[0]:
        return None
    jni = re.search(r"\bJB_FN\(\s*(\w+)|\bJava_\w*?_(\w+)\s*\(", h)
    if jni and re.search(r"\bJNIEXPORT\b", h):
        return "java:" + (jni.group(1) or jni.group(2))
    # The parameter list that the header ends with, and the name before it.
    depth, k = 0, len(h) - 1
    while k >= 0:
        depth += {")": 1, "(": -1}.get(h[k], 0)
        if depth == 0:
            break
        k -= 1
    m = re.search(r"([A-Za-z_]\w*)\s*$", h[:k])
    if not m or m.group(1) in KEYWORDS or re.search(r"[\])]\s*$", h[:k]):
        return None
    return m.group(1)


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith((".cpp", ".cc", ".c", ".h", ".inc")):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


# Writers whose file a person chooses in a file dialog of the viewer (no caller names the
# file): function name -> what it saves. The writers above them are not doors of the
# interface, and the tests of the viewer's dialogs cover them.
PERSON_CHOSEN = {
    "show_advanced": "the signed text a person saves from the signing ceremony's dialog (ZUSaveFile)",
}

# A reference of a function: a call, or its address taken.
CALLED = re.compile(r"&\s*(?:[\w]+::)*([A-Za-z_]\w*)|([A-Za-z_]\w*)\s*\(")
# The statements that give an interface's slot its implementation.
BINDINGS = [
    re.compile(r"\bNC_SLOT\(\s*\w+\s*,\s*(\w+)\s*,\s*&?\s*([\w:]+)\s*\)"),
    re.compile(r"\b\w+_Slot_(\w+)\s*,\s*&?\s*([\w:]+)\s*\)"),
    re.compile(r"\.\s*(\w+)\s*=\s*&\s*([\w:]+)\s*;"),
]
MAKES_REPLACEMENT = re.compile(r"\bFileReplacement\b(?!\s*[&*])")


def reaching(root):
    """The functions that reach the replacement, as (file, name, file-local), and every
    slot binding of the sources: implementation name -> method names."""
    defs = []
    bindings = {}
    for rel, path in source_files(root):
        if rel == REPLACEMENT:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            code = strip_code(f.read())
        for pattern in BINDINGS:
            for m in pattern.finditer(code):
                bindings.setdefault(m.group(2).split("::")[-1], set()).add(m.group(1))
        for name, body, local in definitions(code):
            # A binding gives the slot its implementation; it calls nothing.
            if "SLOT" in body or "_Slot_" in body or "&" in body:
                for pattern in BINDINGS:
                    body = pattern.sub("", body)
            refs = {a or b for a, b in CALLED.findall(body)}
            defs.append((rel, name, local, refs, bool(MAKES_REPLACEMENT.search(body))))
    reached = {(rel, name, local) for rel, name, local, _, makes in defs if makes}
    while True:
        # A writer of a file a person chooses reaches no door above it.
        public = {name for _, name, local in reached if not local and name not in PERSON_CHOSEN}
        own = {(rel, name) for rel, name, local in reached if local}
        more = {(rel, name, local) for rel, name, local, refs, _ in defs
                if (rel, name, local) not in reached
                and (refs & public or any((rel, r) in own for r in refs))}
        if not more:
            return reached, bindings
        reached |= more


def _sig_has_text(sig):
    for token in sig.split("%")[1:]:
        t = token.split("__")[0][1:]
        t = t[1:] if t.startswith("a") and t[1:] in ("s", "cs", "c", "") else t
        if t in ("s", "cs", "c"):
            return True
    return False


def java_method_name(name):
    """A method's Java name where its definition gives none: the name without the
    interface's short prefix ("ZFLWriteForm" -> "writeForm"), first letter lower-case."""
    if re.match(r"^[A-Z]{2,}?(?=[A-Z][a-z])", name):
        run = re.match(r"^[A-Z]+", name).group(0)
        name = name[len(run) - 1:]
    return name[:1].lower() + name[1:]


def writers(root):
    """The public doors that write a user's file: {"C": C names, "Java": Java method names},
    each name -> the implementation that reaches the replacement."""
    import tomllib
    reached, bindings = reaching(root)
    names = {name for _, name, _ in reached}
    doors = {"C": {}, "Java": {}}
    for name in names:
        if name.startswith("java:"):
            doors["Java"][name[5:]] = name
    for folder, _, files in os.walk(os.path.join(root, "idl")):
        for file in sorted(files):
            if not file.endswith(".toml"):
                continue
            with open(os.path.join(folder, file), "rb") as f:
                d = tomllib.load(f)
            for fn in d.get("function", []):
                impl = fn.get("core", "").split("::")[-1]
                if impl not in names and fn["name"] not in names:
                    continue
                forms = fn.get("forms", "both")
                c_names = [] if forms == "wide" else [fn["name"]]
                if forms in ("both", "wide") and fn.get("convert") == "wide" or forms == "wide":
                    c_names.append(fn.get("wide_name") or fn["name"] + "W")
                c_names += fn.get("also", [])
                for c in c_names:
                    doors["C"][c] = impl or fn["name"]
            iface = d.get("interface")
            if not iface:
                continue
            prefix = iface.get("c_prefix", iface["name"] + "_")
            for m in d.get("method", []):
                c_name = m.get("c_name", prefix + m["name"])
                impls = [i for i, methods in bindings.items() if m["name"] in methods and i in names]
                if m.get("hand") and (c_name in names or c_name + "W" in names):
                    impls.append(c_name)
                if not impls:
                    continue
                doors["C"][c_name] = impls[0]
                if _sig_has_text(m.get("sig", "")):
                    doors["C"][c_name + "W"] = impls[0]
                if iface.get("class_new") or iface.get("class"):
                    doors["Java"][m.get("java", java_method_name(m["name"]))] = impls[0]
    return doors


def table_text(text, at):
    """The text of the table that starts at `at`: up to the brace that closes the first one
    opened there."""
    depth = 0
    for j in range(at, len(text)):
        if text[j] == "{":
            depth += 1
        elif text[j] == "}":
            depth -= 1
            if depth == 0:
                return text[at:j]
    return text[at:]


def door_rows(root, tables=None):
    """The rows each test's tables hold: {"C": names, "Java": names}; None where a table
    cannot be found."""
    rows = {}
    for kind, (rel, starts, pattern) in (tables or DOOR_TABLES).items():
        try:
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                text = f.read()
        except OSError:
            rows[kind] = None
            continue
        names = set()
        for start in starts:
            at = text.find(start)
            if at < 0:
                names = None
                break
            names |= set(re.findall(pattern, table_text(text, at), re.M))
        rows[kind] = names
    return rows


def check_doors(root, tables=None, found=None):
    """The faults: a public writer of a user's file that a test's table has no row for.
    `found`: the writers, when they are known already (writers(root))."""
    found = found or writers(root)
    rows = door_rows(root, tables)
    faults = []
    for kind in ("C", "Java"):
        rel = (tables or DOOR_TABLES)[kind][0]
        if rows[kind] is None:
            faults.append(f"{rel}: the table of every {kind} writer of a user's file is not found")
            continue
        for name in sorted(set(found[kind]) - rows[kind]):
            faults.append(f"{rel}: no row for {name} ({kind}), which writes a user's file through the replacement "
                          f"(by {found[kind][name]})")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--list", action="store_true", help="print every write found")
    parser.add_argument("--writers", action="store_true", help="print every public writer of a user's file")
    args = parser.parse_args()
    if args.list:
        for rel, number, text in scan(args.root):
            print(f"{rel}:{number}: {text}")
    if args.writers:
        for kind, doors in writers(args.root).items():
            for name, impl in sorted(doors.items()):
                print(f"{kind} {name}: {impl}")
    faults = check(args.root) + check_doors(args.root)
    for f in faults:
        print(f, file=sys.stderr)
    if not faults:
        print("check_file_writes: every write of a file by name is the replacement's or a listed file's own, "
              "and every writer of a user's file has its row in the tests' tables")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
