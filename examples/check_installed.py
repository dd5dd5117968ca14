"""Installs the build into a new folder and builds the form-filling example out of the
tree against the installed files alone, once with pkg-config and once as a CMake package,
then runs each program on the sample form; then moves the installation as a whole and
builds and runs the program again from the moved folder, and runs the installed viewer
there.

    check_installed.py <build dir> <examples folder> <C compiler> <viewer 0|1> [compiler flag...]

The flags are the build's sanitizer flags, which a program linking a sanitized library
needs too; <viewer> says whether the build has the viewer, whose installed copy then
prints the sample form to a PDF file without a window, before and after the move. The
pkg-config program binds itself to the installation through TAMBERLY_INI, the CMake one
through a link to the installation's TamberlyAPI.ini that its build makes beside it, the
viewer through the one in the installation's bin/. Each must fill the form and read back
the computed status. The library has the versioned name of Linux libraries, which the
programs record."""
import os
import re
import shlex
import subprocess
import sys
import tempfile

build, examples, cc, with_viewer, flags = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1", sys.argv[5:]
failures = []


def run(cmd, **kw):
    print("+", " ".join(shlex.quote(c) for c in cmd), flush=True)
    done = subprocess.run(cmd, capture_output=True, text=True, **kw)
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    if done.returncode != 0:
        sys.exit(f"{cmd[0]} failed with {done.returncode}")
    return done


def dynamic_section(path):
    """The dynamic section of an ELF file as readelf prints it (not echoed)."""
    return subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout


def needed_and_soname(path):
    """The NEEDED entries and the SONAME of an ELF file."""
    dynamic = dynamic_section(path)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic)
    soname = re.findall(r"\(SONAME\)\s+Library soname: \[([^]]+)\]", dynamic)
    return needed, soname[0] if soname else None


def check_library(prefix, version):
    """lib/ holds libcapilib.so.<version>, named libcapilib.so.<major> and, for the linker,
    libcapilib.so; the file's soname is the major's name."""
    lib = os.path.join(prefix, "lib")
    major = f"libcapilib.so.{version.split('.')[0]}"
    real = f"libcapilib.so.{version}"
    for link, target in ((major, real), ("libcapilib.so", major)):
        path = os.path.join(lib, link)
        if not os.path.islink(path) or os.readlink(path) != target:
            failures.append(f"lib/{link} is not a link to {target}")
    if not os.path.isfile(os.path.join(lib, real)) or os.path.islink(os.path.join(lib, real)):
        failures.append(f"the installation lacks the file lib/{real}")
        return major
    if needed_and_soname(os.path.join(lib, real))[1] != major:
        failures.append(f"lib/{real} does not have the soname {major}")
    return major


def check_runpaths(prefix):
    """Every ELF file of the installation finds what it links from its own place: each
    run path entry begins with $ORIGIN (none names the build tree or the first prefix)."""
    elves = 0
    for d, _, files in os.walk(prefix):
        for f in files:
            path = os.path.join(d, f)
            if os.path.islink(path):
                continue
            with open(path, "rb") as fh:
                if fh.read(4) != b"\x7fELF":
                    continue
            elves += 1
            dynamic = dynamic_section(path)
            for entry in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^]]*)\]", dynamic):
                for item in entry.split(":"):
                    if not item.startswith("$ORIGIN"):
                        failures.append(f"{os.path.relpath(path, prefix)} has the run path {item}")
    if elves < 10:
        failures.append(f"only {elves} ELF files in the installation")


def check_records(name, program, major):
    needed = needed_and_soname(program)[0]
    if major not in needed:
        failures.append(f"{name}: the program records {needed}, not {major}")


def check_viewer(name, prefix, top):
    """The installed viewer prints the sample form to a PDF file without a window (bound
    through the installation's bin/TamberlyAPI.ini); pdfinfo reads the file."""
    home = tempfile.mkdtemp(prefix="home-", dir=top)
    pdf = os.path.join(home, "sample.pdf")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TAMBERLY_INI")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=home, QT_QPA_PLATFORM="offscreen",
               PAPERSIZE="letter")
    run([os.path.join(prefix, "bin", "lumaview"), "--print-output", pdf, "--print",
         os.path.join(examples, "forms", "sample.xfdl")], env=env, cwd=home)
    info = run(["pdfinfo", pdf]).stdout
    if not re.search(r"^Pages:\s+[1-9]", info, re.M):
        failures.append(f"{name}: the viewer's PDF has no pages")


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
    # Every header in the installation's own folder, include/tamberly (the one the
    # compiler is pointed at); the library's internal C++ headers are not installed.
    for must in ("include/tamberly/XFDL.h", "include/tamberly/formNodeP.h", "include/tamberly/Node.h",
                 "include/tamberly/tamberly/legacy_errors.h", "include/tamberly/tamberly/formnode_constants.h",
                 "include/tamberly/tamberly/vqs_startup.h",
                 "lib/pkgconfig/tamberly.pc", "lib/cmake/Tamberly/TamberlyConfig.cmake",
                 "API/system/core.vqx", "share/tamberly/TamberlyAPI.ini", "bin/TamberlyAPI.ini"):
        if not os.path.exists(os.path.join(prefix, must)):
            failures.append(f"the installation lacks {must}")
    beside = sorted(set(os.listdir(os.path.join(prefix, "include"))) - {"tamberly"})
    if beside:
        failures.append(f"include/ holds more than the folder tamberly/: {beside[:8]}")
    for internal in ("document_work_once.h", "java_frame_seam.h", "signing_hooks.h"):
        for d, _, files in os.walk(os.path.join(prefix, "include")):
            if internal in files:
                failures.append(f"an internal header is installed: {os.path.join(d, internal)}")
    check_runpaths(prefix)
    # Nothing of the source or build tree may be reached: the program is copied away.
    source = os.path.join(top, "src")
    os.makedirs(source)
    for name in ("formfill.c", "example_support.h"):
        with open(os.path.join(examples, name)) as f, open(os.path.join(source, name), "w") as g:
            g.write(f.read())
    env = dict(os.environ)
    env.pop("TAMBERLY_INI", None)

    def pkg_config_program(installation, program):
        """1. cc $(pkg-config --cflags --libs tamberly) prog.c, run with TAMBERLY_INI."""
        pc_env = dict(env, PKG_CONFIG_PATH=os.path.join(installation, "lib", "pkgconfig"))
        pc = run(["pkg-config", "--cflags", "--libs", "tamberly"], env=pc_env).stdout.split()
        ini = run(["pkg-config", "--variable=apiini", "tamberly"], env=pc_env).stdout.strip()
        version = run(["pkg-config", "--modversion", "tamberly"], env=pc_env).stdout.strip()
        run([cc, *flags, os.path.join(source, "formfill.c"), "-o", program, *pc], env=pc_env)
        major = check_library(installation, version)
        check_records("pkg-config", program, major)
        check_filled("pkg-config", program, dict(env, TAMBERLY_INI=ini), top)
        return major

    major = pkg_config_program(prefix, os.path.join(top, "formfill-pc"))

    # 2. find_package(Tamberly) and target_link_libraries(... Tamberly::capilib)
    cmake_build = os.path.join(top, "cmake-build")
    joined = " ".join(flags)
    run(["cmake", "-S", os.path.join(examples, "installed"), "-B", cmake_build, "-G", "Ninja",
         f"-DCMAKE_C_COMPILER={cc}", f"-DCMAKE_C_FLAGS={joined}", f"-DCMAKE_EXE_LINKER_FLAGS={joined}",
         f"-DCMAKE_PREFIX_PATH={prefix}", f"-DFORMFILL_SOURCE={os.path.join(source, 'formfill.c')}"], env=env)
    run(["cmake", "--build", cmake_build], env=env)
    check_records("find_package", os.path.join(cmake_build, "formfill"), major)
    check_filled("find_package", os.path.join(cmake_build, "formfill"), env, cmake_build)
    if with_viewer:
        check_viewer("installed viewer", prefix, top)

    # 3. The installation moved as a whole: a program built from the moved folder binds to
    # it, and so does the installed viewer.
    moved = os.path.join(top, "moved")
    os.rename(prefix, moved)
    pkg_config_program(moved, os.path.join(top, "formfill-moved"))
    if with_viewer:
        check_viewer("moved viewer", moved, top)

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
