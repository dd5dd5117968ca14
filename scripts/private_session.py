"""The set-up the checks of the real programs share: a private home for one run (HOME, the
XDG folders, the runtime folder and TMPDIR in a temporary folder that is removed
afterwards), the same check rerun inside a fresh X server (xvfb_run.sh), the tools a check
needs, waits that scale with TB_WAIT_SCALE (sanitizer builds run several times slower),
the list of failed checks, and the ending of the processes a run started.

A missing tool is a failure of the check that needs it, never a skip."""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

# A build instrumented by a sanitizer runs the programs several times slower.
SCALE = max(1, int(os.environ.get("TB_WAIT_SCALE", "1")))
# The screen of the X server a check runs in.
SCREEN = "1280x1024x24"
# Runs a command on an X server of its own, whose display number no other server can take.
XVFB_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xvfb_run.sh")
# Time a program may take to end after SIGTERM before it is killed.
END_LIMIT_S = 10


class Checks:
    """The failed checks of a run, each printed when it fails, and the count of those that
    passed."""

    def __init__(self):
        self.failures = []
        self.passed = 0

    def __call__(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failures.append(what)
            print("FAIL:", what)
        return ok

    def status(self):
        return 1 if self.failures else 0

    def report(self):
        """Prints the counts of the run and answers its exit status."""
        print("%d passed, %d failed" % (self.passed, len(self.failures)))
        return self.status()


def wait_for(predicate, seconds, interval=0.2):
    """Asks predicate until it answers something true or seconds (scaled) have passed;
    its last answer."""
    end = time.monotonic() + seconds * SCALE
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(interval)


def xdotool(*args):
    """Runs xdotool with args (numbers given as they are); the finished process, its output
    as text."""
    return subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True)


def window(title, visible=True):
    """The first window whose whole name is title (only those shown, when visible), or
    None."""
    found = xdotool("search", *(["--onlyvisible"] if visible else []), "--name", "^%s$" % title).stdout.split()
    return found[0] if found else None


def run_viewer_checks(parts):
    """Calls parts(check) with the run's list of checks and then ends the viewers and URL
    agents the run started; the run's exit status."""
    check = Checks()
    try:
        parts(check)
    finally:
        end_programs_of_this_run(("lumaview", "urlagent"))
    return check.report()


def missing_tools(tools):
    """The tools of the list that are not on the PATH, each named on the output."""
    missing = [t for t in tools if not shutil.which(t)]
    for t in missing:
        print("%s is missing (scripts/install-deps.sh)" % t)
    return missing


@contextlib.contextmanager
def private_home(prefix, platform="offscreen", base=None):
    """(home, env): a new folder standing for the user's home, with the environment
    (from base, else this process's) that points every per-user folder into it and runs
    Qt on platform. The folder is removed at the end."""
    home = tempfile.mkdtemp(prefix=prefix)
    try:
        run = os.path.join(home, "run")
        os.mkdir(run, 0o700)
        env = dict(os.environ if base is None else base, HOME=home, XDG_DATA_HOME=home + "/share",
                   XDG_CONFIG_HOME=home + "/config", XDG_STATE_HOME=home + "/state", XDG_RUNTIME_DIR=run,
                   TMPDIR=home, QT_QPA_PLATFORM=platform)
        yield home, env
    finally:
        shutil.rmtree(home, ignore_errors=True)


def rerun_in_xvfb(script, args, env, seconds):
    """Runs script again with "--inner" and args inside a new X server, for at most seconds
    (scaled); its exit status, 1 when it ran out of time. The server's script ends
    everything it started when it is killed (scripts/xvfb_run.sh), so a run that ran out of
    time leaves nothing running."""
    try:
        r = subprocess.run(["sh", XVFB_RUN, SCREEN, sys.executable, os.path.abspath(script),
                            "--inner"] + list(args), env=env, timeout=seconds * SCALE)
    except subprocess.TimeoutExpired:
        print("FAIL: %s did not end within %d s" % (os.path.basename(script), seconds * SCALE), flush=True)
        return 1
    return r.returncode


def viewer_check_main(script, usage, inner, prefix, tools, seconds, count=1):
    """The main of a check of the viewer whose arguments are count paths, the program's
    first. Run with --inner (inside the X server) it answers inner(*paths); otherwise, with
    the tools it needs on the PATH, it reruns the script in a fresh X server, in a private
    home whose folder name starts with prefix, for at most seconds. Other arguments: usage
    is the exit."""
    if len(sys.argv) == count + 2 and sys.argv[1] == "--inner":
        return inner(*sys.argv[2:])
    if len(sys.argv) != count + 1:
        sys.exit(usage)
    if missing_tools(tools):
        return 1
    with private_home(prefix, platform="xcb") as (_, env):
        return rerun_in_xvfb(script, [os.path.abspath(a) for a in sys.argv[1:]], env, seconds)


def picturing_check_main(script, inner, prefix, seconds=120):
    """The main of a check of the viewer whose arguments are the program and, when given, a
    folder for its pictures. Run with --inner (inside the X server) it answers
    inner(program, folder); otherwise it makes the folder and reruns the script in a fresh X
    server, in a private home whose folder name starts with prefix, for at most seconds."""
    if len(sys.argv) in (3, 4) and sys.argv[1] == "--inner":
        return inner(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else None)
    if missing_tools(("Xvfb", "xdotool", "import")):
        return 1
    folder = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    if folder:
        os.makedirs(folder, exist_ok=True)
    with private_home(prefix, platform="xcb") as (_, env):
        return rerun_in_xvfb(script, sys.argv[1:2] + ([folder] if folder else []), env, seconds)


def _program_of(pid):
    return os.path.basename(os.readlink("/proc/%d/exe" % pid))


def _processes():
    return [int(e) for e in os.listdir("/proc") if e.isdigit() and int(e) != os.getpid()]


def children_of(pid, name):
    """The processes started by pid whose program is named name."""
    found = []
    for p in _processes():
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid and _program_of(p) == name:
                found.append(p)
        except (OSError, IndexError, ValueError):
            continue
    return found


def programs_of_this_run(names):
    """The processes of the named programs whose environment names this run's runtime
    folder: those this run started, however they were started."""
    marker = ("XDG_RUNTIME_DIR=" + os.environ["XDG_RUNTIME_DIR"]).encode()
    found = []
    for p in _processes():
        try:
            if _program_of(p) not in names:
                continue
            with open("/proc/%d/environ" % p, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(p)
        except OSError:
            continue
    return found


def end_programs_of_this_run(names):
    """Ends the processes of the named programs that this run started (programs_of_this_run)."""
    for pid in programs_of_this_run(names):
        end(pid)


def has_ended(pid):
    """True when the process has ended: gone, or a zombie that its parent has not yet
    waited for."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def end(pid):
    """Asks a process to end (SIGTERM) and waits for it, at most END_LIMIT_S seconds."""
    try:
        os.kill(pid, 15)
    except OSError:
        return
    limit = time.monotonic() + END_LIMIT_S
    while os.path.exists("/proc/%d" % pid) and time.monotonic() < limit:
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass
        time.sleep(0.1)


def stop(process):
    """Ends a started process (subprocess.Popen): SIGTERM, then SIGKILL after END_LIMIT_S."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(END_LIMIT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
