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

Usage: check_file_writes.py --root <source tree> [--list]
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--list", action="store_true", help="print every write found")
    args = parser.parse_args()
    if args.list:
        for rel, number, text in scan(args.root):
            print(f"{rel}:{number}: {text}")
    faults = check(args.root)
    for f in faults:
        print(f, file=sys.stderr)
    if not faults:
        print(f"check_file_writes: every write of a file by name is the replacement's or a listed file's own")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
