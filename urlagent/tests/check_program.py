#!/usr/bin/env python3
"""check_program.py URLAGENT STAGE: runs of the agent program in a private HOME and runtime
folder. "-v" prints the version and ends with 0; "-h" the usage and 0; an unknown option
the usage and 2. Test mode (a data file and its type) serves one request: the route is not
built yet, so the answer is the error form, opened through an `xdg-open` stand-in on PATH
(no viewer beside the copied program); the run ends with 1 because the request failed. With
no opener and no viewer the answer cannot be shown: the path is on stderr, the status 1."""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    agent, stage = sys.argv[1:3]
    home = tempfile.mkdtemp(prefix="urlagent_runs_")
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL:", what)

    try:
        # A copy of the program away from the viewer: its folder and the parent hold none.
        bindir = os.path.join(home, "inst", "bin")
        os.makedirs(bindir)
        os.symlink(os.path.join(stage, "lib"), os.path.join(home, "inst", "lib"))
        copy = os.path.join(bindir, "urlagent")
        shutil.copy2(agent, copy)
        pathdir = os.path.join(home, "path")
        os.makedirs(pathdir)
        opened = os.path.join(home, "opened.txt")
        opener = os.path.join(pathdir, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened + "'\ncp \"$1\" '" + opened + ".form'\n")
        os.chmod(opener, 0o755)
        os.makedirs(home + "/run", mode=0o700)
        os.makedirs(home + "/tmp")
        base_env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/share", XDG_CONFIG_HOME=home + "/config",
                        XDG_RUNTIME_DIR=home + "/run", XDG_STATE_HOME=home + "/state", TMPDIR=home + "/tmp",
                        TAMBERLY_INI=os.path.join(stage, "bin", "TamberlyAPI.ini"))
        base_env.pop("DISPLAY", None)
        base_env.pop("WAYLAND_DISPLAY", None)
        with_opener = dict(base_env, PATH=pathdir + os.pathsep + "/usr/bin:/bin")
        without_opener = dict(base_env, PATH=os.path.join(home, "empty"))

        def run(args, env):
            p = subprocess.run([copy] + args, env=env, capture_output=True, timeout=120)
            return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

        code, out, err = run(["-v"], with_opener)
        check(code == 0, "-v ends with 0 (got %d: %s)" % (code, err))
        check(out == "\nurlagent version: 6.5.0 Build 25\n", "-v prints the version: %r" % out)

        code, out, err = run(["-h"], with_opener)
        check(code == 0, "-h ends with 0 (got %d)" % code)
        check(out == "\nurlagent usage:\n\turlagent -v\n\n\turlagent -h\n", "-h prints the usage: %r" % out)

        code, out, err = run(["-x"], with_opener)
        check(code == 2, "an unknown option ends with 2 (got %d)" % code)
        check("usage:" in out, "an unknown option prints the usage")

        data = os.path.join(home, "request.dat")
        with open(data, "w") as f:
            f.write("name=value&x=1")
        code, out, err = run([data, "application/x-www-form-urlencoded"], with_opener)
        check(code == 1, "a failed test-mode request ends with 1 (got %d: %s)" % (code, err))
        check(os.path.exists(data), "the test-mode data file stays")
        check(os.path.exists(opened), "the answer is opened through xdg-open")
        if os.path.exists(opened):
            with open(opened) as f:
                words = f.read().split("\n")
            check(words[0].endswith(".xfdl") and len([w for w in words if w]) == 1,
                  "xdg-open gets one argument, the form file: %r" % words)
            lint = subprocess.run(["xmllint", "--noout", opened + ".form"], capture_output=True)
            check(lint.returncode == 0, "xmllint reads the error form: %s" % lint.stderr.decode())
            with open(opened + ".form", encoding="utf-8") as f:
                # Test mode names no address: the post fails on it.
                check("Bad address (3)" in f.read(), "the form names the failure")

        code, out, err = run([data, "application/x-www-form-urlencoded"], without_opener)
        check(code == 1, "an answer nobody can show ends with 1 (got %d)" % code)
        check("Unable to find a Vexo Sarvek display product" in err, "the answer's file is named on stderr: %s" % err)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all program runs as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
