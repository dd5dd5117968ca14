"""Builds one C program against an installation alone, as a program of its own is built
(C99, -Wall -Wextra -Werror, the compiler and linker flags of the installation's pkg-config
file), and runs it bound to the installation's modules (TAMBERLY_INI names the .ini that
pkg-config gives). The program's exit status is the test's.

    check_program.py <installation> <C compiler> <source> <work folder> [flag...] -- [argument...]

The flags are the build's sanitizer flags, which a program linking a sanitized library
needs too; the arguments are the program's. TB_RUN_UNDER, when set, names a program (with its
arguments) that runs the built program, such as valgrind."""
import os
import shlex
import subprocess
import sys

prefix, cc, source, work = sys.argv[1:5]
rest = sys.argv[5:]
split = rest.index("--") if "--" in rest else len(rest)
flags, arguments = rest[:split], rest[split + 1:]
env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
env.pop("TAMBERLY_INI", None)


def pkg_config(*args):
    return subprocess.run(["pkg-config", *args, "tamberly"], env=env, check=True, capture_output=True,
                          text=True).stdout.strip()


os.makedirs(work, exist_ok=True)
program = os.path.join(work, os.path.splitext(os.path.basename(source))[0])
build = [cc, "-std=c99", "-Wall", "-Wextra", "-Werror", *flags, source, "-o", program,
         *shlex.split(pkg_config("--cflags", "--libs"))]
print("+", " ".join(shlex.quote(c) for c in build), flush=True)
done = subprocess.run(build)
if done.returncode != 0:
    sys.exit(f"the program did not build ({done.returncode})")
run_env = dict(env, TAMBERLY_INI=pkg_config("--variable=apiini"))
command = [*shlex.split(os.environ.get("TB_RUN_UNDER", "")), program, *arguments]
print("+", " ".join(shlex.quote(c) for c in command), flush=True)
sys.exit(subprocess.run(command, env=run_env, cwd=work).returncode)
