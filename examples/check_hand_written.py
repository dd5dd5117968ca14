"""Every hand-written C function of an installation, given an object of an earlier start of the
system in each of its object arguments in turn, refuses it: message 107 and a text that names
the function and the argument ("DPGets: the pool (its last argument) ended with ShutdownVQS:
it is an object of an earlier start of the system"), without reading the object (its method
tables are gone, so a read is a crash, or what valgrind and AddressSanitizer report).

The functions are read from the installation's headers alone: every header of include/tamberly
that does not carry the generator's banner ("generated from ... do not edit") holds functions
written by hand, and each of their prototypes with an object argument (an object, the address
of an object variable, a list of objects) gives one row per such argument. A C program is
written from the rows, built against the installation as a program of its own is built
(check_program.py), and run: it starts the system, opens a data pool, shuts the system down,
starts it again, and makes each row's call with the kept pool in the row's place and a pool of
the new start in every other object argument.

    check_hand_written.py <installation> <C compiler> <work folder> [flag...]

A row's text names the argument as the header names it (or "object" for an object in the first
place) and its place as the plain function (the form without W, ByProc or ByObject) numbers it,
"its last argument" where it is the plain function's last. An object variable whose address is
given may be an out: a function that writes it (without reading it) need not refuse it. A
function that returns nothing reports nothing; it only must not crash. The program names each
row on its standard error before the call, so a crash names the row."""
import os
import re
import shutil
import subprocess
import sys

EARLIER = "ended with ShutdownVQS: it is an object of an earlier start of the system"
ORDINALS = ["first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth",
            "eleventh", "twelfth"]
BANNER = re.compile(r"generated from .* do not edit")
PROTOTYPE = re.compile(r"\bTB_API\s+([^;{}()]*?)\b(\w+)\s*\(([^;{}()]*)\)\s*;", re.S)
INTEGERS = {"int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t", "intptr_t",
            "uintptr_t", "size_t", "int", "unsigned", "long", "TBStatus"}
SUFFIXES = ["WByObject", "ByObject", "ByProc", "W"]
# The exit status memcheck gives the program when it found a read of freed memory.
VALGRIND_FAILED = 99


def squash(t):
    """A C type with its blanks normalised: "const VQSObject *" → "const VQSObject*"."""
    return re.sub(r"\s*\*\s*", "*", " ".join(t.split())).strip()


def parse_params(text):
    text = " ".join(text.split())
    if text in ("", "void"):
        return []
    params = []
    for p in text.split(","):
        if p.strip() == "...":
            params.append(("...", "..."))
            continue
        m = re.match(r"^(.*?)(\w+)$", p.strip())
        if not m or not m.group(1).strip():
            raise SystemExit(f"a parameter without a name: {p!r}")
        params.append((squash(m.group(1)), m.group(2)))
    return params


def hand_written_functions(include):
    functions = {}
    for folder, _, files in os.walk(include):
        for f in sorted(files):
            if not f.endswith(".h"):
                continue
            path = os.path.join(folder, f)
            source = open(path, encoding="utf-8").read()
            if BANNER.search(source[:400]):
                continue
            code = re.sub(r"/\*.*?\*/", " ", source, flags=re.S)
            code = re.sub(r"//[^\n]*", " ", code)
            header = os.path.relpath(path, include)
            for m in PROTOTYPE.finditer(code):
                functions[m.group(2)] = (header, squash(m.group(1)), parse_params(m.group(3)))
    return functions


def object_kind(t):
    if t == "VQSObject":
        return "object"
    if t == "VQSObject*":
        return "holder"
    if t in ("const VQSObject*", "VQSObject const*"):
        return "list"
    return None


def plain_of(name, functions):
    for s in SUFFIXES:
        if name.endswith(s) and name[: -len(s)] in functions:
            return name[: -len(s)]
    return name


def place(i, last):
    words = [f"its {ORDINALS[i]} argument" if i < len(ORDINALS) else f"its argument {i + 1}"]
    if last:
        words.append("its last argument")
    return words


def expected_texts(fn, name, params, at, functions):
    """The texts a refusal of the argument at `at` may give."""
    plain = plain_of(fn, functions)
    plain_params = [p for _, p in functions[plain][2]]
    arg = params[at][1]
    i = plain_params.index(arg) if arg in plain_params else at
    last = arg in plain_params and i == len(plain_params) - 1
    names = [arg, arg + " object"] + (["object"] if i == 0 else [])
    if object_kind(params[at][0]) == "list":
        names = ["entry 0 of the " + n for n in names]
    return [f"{plain}: the {n} ({w}) {EARLIER}" for n in names for w in place(i, last)]


def argument(t, name, j, at, params):
    kind = object_kind(t)
    if kind == "object":
        return "g_kept" if j == at else "g_live"
    if kind == "holder":
        return "&g_holder" if j == at else f"&g_nulls[{j}]"
    if kind == "list":
        return "g_kept_list" if j == at else "g_live_list"
    if t == "VQSProc":
        return "(VQSProc)&never_called"
    if t.endswith("*"):
        # Zeroed room of its own: an empty text, a list of null entries, an out to write.
        return f"({t})(void *)g_room[{j}]"
    if t in INTEGERS:
        return "-1" if name in ("callerKind", "procKind") else f"({t})1"
    raise SystemExit(f"an argument of a type the rows do not know: {t} {name}")


def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def program(functions):
    rows, headers, count = [], set(), 0
    for fn in sorted(functions):
        header, ret, params = functions[fn]
        for at, (t, name) in enumerate(params):
            if not object_kind(t):
                continue
            count += 1
            headers.add(header)
            args = ", ".join(argument(pt, pn, j, at, params) for j, (pt, pn) in enumerate(params) if pt != "...")
            label = c_string(f"{fn} {name}")
            if ret == "void":
                rows.append(f"    begin({label});\n    {fn}({args});\n    g_rows++;")
                continue
            texts = expected_texts(fn, name, params, at, functions)
            arr = ", ".join(c_string(x) for x in texts)
            holder = "1" if object_kind(t) == "holder" else "0"
            rows.append(f"    {{\n        static const char *const wanted[] = {{{arr}, NULL}};\n"
                        f"        begin({label});\n        (void){fn}({args});\n"
                        f"        judge({label}, wanted, {holder});\n    }}")
    includes = "".join(f'#include "{h}"\n' for h in sorted(headers))
    return count, f"""/* written by check_hand_written.py from the installation's headers */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

{includes}#include "DataPoolManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_startup.h"

static VQSObject g_kept, g_live, g_holder;
static VQSObject g_kept_list[1], g_live_list[1];
static VQSObject g_nulls[32];
static unsigned char g_room[32][256];
static int g_rows, g_failures, g_called;

/* The procedure of the by-procedure forms: never called for a refused row. */
static void never_called(void) {{ ++g_called; }}

static void begin(const char *row) {{
    fprintf(stderr, "row %s\\n", row);
    fflush(stderr);
    memset(g_room, 0, sizeof g_room);
    memset(g_nulls, 0, sizeof g_nulls);
    g_holder = g_kept;
    g_kept_list[0] = g_kept;
    g_live_list[0] = g_live;
    g_called = 0;
    ZEClearError(0);
}}

static void judge(const char *row, const char *const *wanted, int holder) {{
    int32_t message = 0;
    char *text = NULL;
    ZERetrieveError(0, NULL, NULL, NULL, NULL, &message, &text);
    int ok = message == TB_MSG_INVALID_PARAMETERS && text && !g_called;
    if (ok) {{
        ok = 0;
        for (; *wanted && !ok; ++wanted) ok = strcmp(text, *wanted) == 0;
    }}
    /* An out that the function wrote (it never read the kept object there). */
    if (!ok && holder && g_holder != g_kept) ok = 1;
    if (!ok) {{
        printf("FAILED: %s: message %d, \\"%s\\"%s\\n", row, (int)message, text ? text : "(no text)",
               g_called ? " (the procedure was called)" : "");
        ++g_failures;
    }}
    cp_freeA(text);
    ++g_rows;
}}

int main(int argc, char **argv) {{
    if (argc < 2) return 2;
    if (VQSInitialize("tb_hand_written", "6.5.0", "6.5") != 0) return 2;
    g_kept = DPOpenFile(argv[1], "r");
    if (!g_kept || ShutdownVQS() != 0) return 2;
    if (VQSInitialize("tb_hand_written", "6.5.0", "6.5") != 0) return 2;
    g_live = DPOpenFile(argv[1], "r");
    if (!g_live) return 2;
{chr(10).join(rows)}
    /* The pool of the new start still serves. */
    char line[64];
    if (!DPGets(line, (int32_t)sizeof line, g_live)) {{
        printf("FAILED: the pool of the new start no longer reads\\n");
        ++g_failures;
    }}
    if (DPClose(&g_live) != 0) ++g_failures;
    ZEClearError(0);
    ShutdownVQS();
    printf("%d rows, %d failures\\n", g_rows, g_failures);
    return g_failures > 255 ? 255 : g_failures;
}}
"""


def main():
    prefix, cc, work = sys.argv[1:4]
    flags = sys.argv[4:]
    functions = hand_written_functions(os.path.join(prefix, "include", "tamberly"))
    count, source = program(functions)
    # A reading that finds too few functions read the headers wrongly (the headers of the
    # data pool, edit-check, form-node, function-call, XFDL, dictionary and object functions).
    if count < 150:
        sys.exit(f"only {count} object arguments were found in the hand-written headers")
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "hand_written.c")
    with open(path, "w") as f:
        f.write(source)
    data = os.path.join(work, "lines.txt")
    with open(data, "w") as f:
        f.write("a line of the pool\nanother\n")
    check = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_program.py")
    env = dict(os.environ)
    # A read of an ended object's tables need not crash: memcheck reports it (a sanitized
    # build's own checks do, and memcheck does not run beside them).
    if not any(f.startswith("-fsanitize") for f in flags) and shutil.which("valgrind"):
        env["TB_RUN_UNDER"] = f"valgrind -q --error-exitcode={VALGRIND_FAILED}"
    done = subprocess.run([sys.executable, "-B", check, prefix, cc, path, work, *flags, "--", data],
                          capture_output=True, text=True, env=env)
    sys.stdout.write(done.stdout)
    row = None
    for line in done.stderr.splitlines():
        if line.startswith("row "):
            row = line[4:]
        elif re.search(r"==\d+== (Invalid|Conditional|Use of uninitialised|Mismatched)", line):
            # memcheck's report follows the row whose call made it.
            print(f"FAILED: {row}: {line.split('== ', 1)[1]}")
    if done.returncode != 0:
        sys.stderr.write(done.stderr[-3000:])
        sys.exit(f"FAILED: the program ended with {done.returncode}" + (f" (the last row begun: {row})" if row else ""))
    print(f"{count} object arguments of hand-written functions refused")


if __name__ == "__main__":
    main()
