#!/usr/bin/env python3
"""check_killed_checks_xvfb.py VIEWER SOURCE_DIR: a check under Xvfb that is killed leaves
nothing running.

CTest ends a test at its time-out with SIGKILL, and a check's own time limit kills the X
server's script (scripts/xvfb_run.sh) alone; either way the server, the viewers and every
other program the check started must end with it, not run on for an hour after the build
folder is gone. Each case runs a real check with a mark of its own in the environment (every
program it starts inherits it), waits until the check's viewer and X server run, kills as
named, and then waits until no process carries the mark:

* a Python check (check_read_close_xvfb.py), its own process killed by SIGKILL;
* a shell check (check_window_xvfb.sh, waiting for a title that never comes), likewise;
* the X server's script of a Python check killed alone, as the check's own limit does: the
  check ends, and nothing it started runs on;
* the Python check run by ctest with a short TIMEOUT (a CTestTestfile of its own), as CI ends
  a check that runs too long.

A display server (Xvfb) and xdotool are needed: without them the check fails.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from private_session import SCALE, Checks, missing_tools  # noqa: E402

MARK = "TB_KILLED_CHECK_MARK"
# How long a check may take to have its viewer up, and its programs to be gone after a kill.
START_S = 60
GONE_S = 15


def marked(mark):
    """The processes (pid, program) whose environment carries mark."""
    found = []
    entry = ("%s=%s" % (MARK, mark)).encode()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if entry not in f.read().split(b"\0"):
                    continue
            program = os.path.basename(os.readlink("/proc/%s/exe" % name))
        except OSError:
            continue  # gone, or a zombie (whose environment and program are no longer there)
        found.append((int(name), program))
    return found


def parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def wait_until(predicate, seconds):
    end = time.monotonic() + seconds * SCALE
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(0.2)


def running_with_viewer(mark):
    programs = {p for _, p in marked(mark)}
    return "lumaview" in programs and "Xvfb" in programs


def none_left(mark):
    return not marked(mark)


# The folders the killed checks make (their private homes, the X server script's) go into
# this check's own temporary folder, removed at its end: a check killed by SIGKILL cannot
# remove its own.
TEMPORARY = tempfile.mkdtemp(prefix="tb_killed_checks_tmp_")


def environment(mark):
    return dict(os.environ, TMPDIR=TEMPORARY, **{MARK: mark})


def start(command, mark):
    # A process group of its own, so that this check's kill of the check's process is the
    # only signal it gets, as from CTest.
    return subprocess.Popen(command, env=environment(mark), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def judge(check, what, mark):
    gone = wait_until(lambda: none_left(mark), GONE_S)
    left = marked(mark)
    check(gone, "%s: nothing of it runs %d s later (left: %s)" % (
        what, GONE_S * SCALE, ", ".join("%d %s" % p for p in left) or "none"))
    # Whatever the check left is ended here, so that a failure leaves nothing either.
    for pid, _ in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def killed_top(check, what, command):
    mark = uuid.uuid4().hex
    process = start(command, mark)
    if not check(wait_until(lambda: running_with_viewer(mark), START_S), "%s: its viewer and X server run" % what):
        process.kill()
        process.wait()
        judge(check, what, mark)
        return
    process.kill()
    process.wait()
    judge(check, what, mark)


def killed_server_script(check, viewer):
    what = "the X server's script of a Python check killed alone"
    mark = uuid.uuid4().hex
    process = start([sys.executable, os.path.join(HERE, "check_read_close_xvfb.py"), viewer], mark)
    if check(wait_until(lambda: running_with_viewer(mark), START_S), "%s: its viewer and X server run" % what):
        # The server's script is the check's child (the check runs its inner part through it).
        scripts = [pid for pid, program in marked(mark) if program in ("sh", "dash", "bash") and parent(pid) == process.pid]
        if check(len(scripts) == 1, "%s: the script runs (%s)" % (what, scripts)):
            os.kill(scripts[0], signal.SIGKILL)
    try:
        process.wait(GONE_S * SCALE)
        check(process.returncode != 0, "%s: the check fails (%d)" % (what, process.returncode))
    except subprocess.TimeoutExpired:
        check(False, "%s: the check ends" % what)
        process.kill()
        process.wait()
    judge(check, what, mark)


def killed_by_ctest(check, viewer):
    what = "a Python check ended by ctest at its time-out"
    mark = uuid.uuid4().hex
    folder = tempfile.mkdtemp(prefix="tb_killed_checks_")
    try:
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
            f.write('add_test(read_close "%s" "%s" "%s")\n' % (
                sys.executable, os.path.join(HERE, "check_read_close_xvfb.py"), viewer))
            f.write('set_tests_properties(read_close PROPERTIES TIMEOUT %d)\n' % (6 * SCALE))
        env = environment(mark)
        for name in [n for n in env if n.startswith("CTEST_RESOURCE_")]:
            del env[name]
        done = subprocess.run(["ctest", "--test-dir", folder], env=env, capture_output=True, text=True,
                              timeout=START_S * SCALE)
        check("Timeout" in done.stdout, "%s: ctest ended it at its time-out (%s)" % (what, done.stdout.strip()[-300:]))
        judge(check, what, mark)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    viewer, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if missing_tools(("Xvfb", "xdotool", "ctest")):
        return 1
    check = Checks()
    try:
        run_cases(check, viewer, source)
    finally:
        shutil.rmtree(TEMPORARY, ignore_errors=True)
    return check.report()


def run_cases(check, viewer, source):
    killed_top(check, "a Python check killed", [sys.executable, os.path.join(HERE, "check_read_close_xvfb.py"), viewer])
    killed_top(check, "a shell check killed", ["sh", os.path.join(HERE, "check_window_xvfb.sh"), viewer,
                                               os.path.join(source, "examples", "forms", "sample.xfdl"),
                                               "a title no window has"])
    # Its private home, which its kill leaves behind, lies in this check's temporary folder.
    check(any(n.startswith("viewer_xvfb_") for n in os.listdir(TEMPORARY)),
          "a shell check killed: its private home is made in TMPDIR (%s)" % ", ".join(os.listdir(TEMPORARY)))
    killed_server_script(check, viewer)
    killed_by_ctest(check, viewer)


if __name__ == "__main__":
    sys.exit(main())
