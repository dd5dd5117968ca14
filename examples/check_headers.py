"""Compiles every public header of an installation alone, as a program would include it:
once as C99 with -Wall -Wextra -Werror -pedantic and once as C++17 with -Wall -Wextra
-Werror, with the compiler flags of the installation's pkg-config file. The headers are
the files below the pkg-config file's include folder; nothing else of the installation's
include/ may lie beside that folder.

    check_headers.py <installation> <C compiler> <C++ compiler>
"""
import concurrent.futures
import os
import shlex
import subprocess
import sys
import tempfile

prefix, cc, cxx = sys.argv[1:4]
env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))


def pkg_config(*args):
    return subprocess.run(["pkg-config", *args, "tamberly"], env=env, check=True,
                          capture_output=True, text=True).stdout.strip()


includedir = pkg_config("--variable=includedir")
cflags = shlex.split(pkg_config("--cflags"))
failures = []

top = os.path.join(prefix, "include")
beside = sorted(set(os.listdir(top)) - {os.path.basename(includedir)})
if os.path.dirname(os.path.normpath(includedir)) != os.path.normpath(top) or beside:
    failures.append(f"the headers' folder is {includedir}; beside it in include/: {beside[:8]}")

headers = sorted(os.path.relpath(os.path.join(d, f), includedir)
                 for d, _, files in os.walk(includedir) for f in files if f.endswith(".h"))
if len(headers) < 100:
    failures.append(f"only {len(headers)} headers below {includedir}")

MODES = (("C99", cc, ["-x", "c", "-std=c99", "-pedantic"]), ("C++17", cxx, ["-x", "c++", "-std=c++17"]))


def compile_alone(work, header, mode):
    name, compiler, flags = mode
    # A declaration after the header: a header of macros alone is no empty unit in C.
    unit = os.path.join(work, header.replace("/", "_") + (".c" if name == "C99" else ".cpp"))
    with open(unit, "w") as f:
        f.write(f'#include "{header}"\ntypedef int tb_header_compiled_alone;\n')
    done = subprocess.run([compiler, *flags, "-Wall", "-Wextra", "-Werror", "-fsyntax-only", *cflags, unit],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return f"{header} as {name}:\n{done.stderr.strip()}"
    return None


with tempfile.TemporaryDirectory(prefix="tb-headers-") as work:
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        jobs = [pool.submit(compile_alone, work, h, m) for h in headers for m in MODES]
        failures += [r for r in (j.result() for j in jobs) if r]

print(f"{len(headers)} headers below {includedir}, each compiled alone as C99 and as C++17")
for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
