"""Installs the build into a new folder and builds the form-filling example out of the
tree against the installed files alone, once with pkg-config and once as a CMake package,
then runs each program on the sample form.

    check_installed.py <build dir> <examples folder> <C compiler> [compiler flag...]

The flags are the build's sanitizer flags, which a program linking a sanitized library
needs too. The pkg-config program binds itself to the installation through TAMBERLY_INI,
the CMake one through the TamberlyAPI.ini its build copies beside it. Each must fill the
form and read back the computed status."""
import os
import shlex
import subprocess
import sys
import tempfile

build, examples, cc, flags = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
failures = []


def run(cmd, **kw):
    print("+", " ".join(shlex.quote(c) for c in cmd), flush=True)
    done = subprocess.run(cmd, capture_output=True, text=True, **kw)
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    if done.returncode != 0:
        sys.exit(f"{cmd[0]} failed with {done.returncode}")
    return done


def check_filled(name, program, env, folder):
    out = os.path.join(folder, "filled.xfdl")
    done = run([program, os.path.join(examples, "forms", "sample.xfdl"), out], env=env, cwd=folder)
    for want in ('PAGE2.APPROVER = "Grace Hopper"', 'label STATUS = "Approved by Grace Hopper"'):
        if want not in done.stdout:
            failures.append(f"{name}: the output lacks {want}")
    if not os.path.isfile(out):
        failures.append(f"{name}: no {out}")


with tempfile.TemporaryDirectory(prefix="tb-installed-") as top:
    prefix = os.path.join(top, "prefix")
    run(["cmake", "--install", build, "--prefix", prefix])
    for must in ("include/XFDL.h", "include/formNodeP.h", "include/Node.h", "include/tamberly/legacy_errors.h",
                 "include/tamberly/formnode_constants.h", "include/tamberly/vqs_startup.h",
                 "lib/libcapilib.so", "lib/pkgconfig/tamberly.pc", "lib/cmake/Tamberly/TamberlyConfig.cmake",
                 "API/system/core.vqx", "share/tamberly/TamberlyAPI.ini"):
        if not os.path.exists(os.path.join(prefix, must)):
            failures.append(f"the installation lacks {must}")
    with open(os.path.join(prefix, "share", "tamberly", "TamberlyAPI.ini")) as f:
        if os.path.join(prefix, "API") not in f.read():
            failures.append("the installed TamberlyAPI.ini does not name the installed modules")
    # Nothing of the source or build tree may be reached: the program is copied away.
    source = os.path.join(top, "src")
    os.makedirs(source)
    for name in ("formfill.c", "example_support.h"):
        with open(os.path.join(examples, name)) as f, open(os.path.join(source, name), "w") as g:
            g.write(f.read())
    env = dict(os.environ)
    env["PKG_CONFIG_PATH"] = os.path.join(prefix, "lib", "pkgconfig")
    env.pop("TAMBERLY_INI", None)

    # 1. cc $(pkg-config --cflags --libs tamberly) prog.c
    pc = run(["pkg-config", "--cflags", "--libs", "tamberly"], env=env).stdout.split()
    ini = run(["pkg-config", "--variable=apiini", "tamberly"], env=env).stdout.strip()
    program = os.path.join(top, "formfill-pc")
    run([cc, *flags, os.path.join(source, "formfill.c"), "-o", program, *pc], env=env)
    check_filled("pkg-config", program, dict(env, TAMBERLY_INI=ini), top)

    # 2. find_package(Tamberly) and target_link_libraries(... Tamberly::capilib)
    cmake_build = os.path.join(top, "cmake-build")
    joined = " ".join(flags)
    run(["cmake", "-S", os.path.join(examples, "installed"), "-B", cmake_build, "-G", "Ninja",
         f"-DCMAKE_C_COMPILER={cc}", f"-DCMAKE_C_FLAGS={joined}", f"-DCMAKE_EXE_LINKER_FLAGS={joined}",
         f"-DCMAKE_PREFIX_PATH={prefix}", f"-DFORMFILL_SOURCE={os.path.join(source, 'formfill.c')}"], env=env)
    run(["cmake", "--build", cmake_build], env=env)
    check_filled("find_package", os.path.join(cmake_build, "formfill"), env, cmake_build)

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
